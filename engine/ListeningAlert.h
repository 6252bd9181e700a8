#pragma once
// The engines' error alert: the common alert header, the given message and a
// single "OK" button; the dismissal goes back to the listening screen under
// the given tag (each engine keeps its own tag so the screen can tell them
// apart). Any thread: hooks::showAlert moves the presentation to the main loop.
#include <string>

namespace kvn {

void showListeningAlert(const std::string& message, int tag);

}  // namespace kvn
