/*
 * Gives list screens a localised title and one path for opening a station. stationSelectedInList()
 * checks the index, hands the station and its list to the shared listening screen, then pushes
 * that screen.
 */
#include "ui/UITableViewControllerTemplate.h"

#include "core/AppCore.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/NavigationController.h"
#include "ui/ListenRadioViewController.h"
#include "ui/StationList.h"
#include "skins/SkinImage.h"

namespace kvn {

void UITableViewControllerTemplate::setTitleKeyAndTabImage(const std::string& titleKey, const std::string& tabImage) {
    setTitle(strings::localized(titleKey));
    navigationItem()->setTitle(title());
    tabBarItem().setImage(skinImage(tabImage));
}

void UITableViewControllerTemplate::stationSelectedInList(const std::vector<StationRef>& list, int index,
                                                          bool animated) {
    if (index < 0 || index >= int(list.size())) return;
    auto screen = ListenRadioViewController::instance();
    // Done before the push, so the screen has its station when it appears.
    screen->enterChannel(list[index], StationList::ofStations(list), index);
    // The shared screen is not pushed again when it is already on top; without a navigation
    // controller the station is still entered.
    if (auto nav = navigationController(); nav && nav->topViewController() != screen)
        nav->pushViewController(screen, animated);
}

}  // namespace kvn
