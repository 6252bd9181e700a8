/*
 * Sets the top-lists screen's title and tab image through the base class.
 */
#include "ui/Top10TableViewController.h"

namespace kvn {

Top10TableViewController::Top10TableViewController() { setTitleKeyAndTabImage("top10TableHeader", "top.png"); }

}  // namespace kvn
