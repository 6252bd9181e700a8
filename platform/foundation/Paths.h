#pragma once
// The application's folders. The home folder holds "Documents"; the bundle
// folder holds the resources (Info.plist, Skins/, strings/, web/, Default.png).
// The running application uses an XDG data folder as home and the compiled-in
// resource folder as bundle; tests set both through setHome / setBundle.
#include <string>

namespace kvn::paths {
std::string home();                 // NSHomeDirectory
std::string documents();            // home() + "/Documents" (created on first use)
std::string bundle();               // resource folder
void setHome(const std::string& dir);
void setBundle(const std::string& dir);
// Value of a key of bundle()/Info.plist as text ("" when missing): CFBundleVersion, CFBundleName, ...
std::string infoString(const std::string& key);
}  // namespace kvn::paths
