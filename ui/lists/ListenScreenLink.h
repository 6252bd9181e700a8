#pragma once
// The listening screen as the lists reach it: a list opens a station on it
// and pushes it, shows its now-playing strip when the list comes on screen
// while a station plays, and the favourites hand it the favourites that
// remain. The lists know the screen only through this: the listening screen
// implements it and the application registers the screen when it builds the
// tabs (tests of the lists register it themselves). While none is
// registered a list opens nothing. Main loop only.
#include <memory>

#include "core/Station.h"
#include "platform/ui/ViewController.h"
#include "ui/lists/StationList.h"
#include "ui/widgets/NowPlayingStrip.h"

namespace kvn {

class ListenScreenLink {
public:
    virtual ~ListenScreenLink() = default;
    // enterChannel:inList:stPosition:; the list then pushes screen().
    virtual void enterChannel(const StationRef& station, const StationListRef& inList, int stPosition) = 0;
    virtual ui::ViewControllerRef screen() = 0;
    virtual bool isPlayingNow() const = 0;
    virtual void showNowPlayingString() = 0;
    virtual StationRef station() const = 0;
    // setList: replaces the screen's list without rebuilding its panels.
    virtual void setList(const StationListRef& list) = 0;
};

// Registration; the screen is not kept alive by it.
void setListenScreenLink(std::weak_ptr<ListenScreenLink> link);
std::shared_ptr<ListenScreenLink> listenScreenLink();

}  // namespace kvn
