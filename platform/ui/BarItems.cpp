/*
 * Factories that make shared bar button items by filling in the fields of a default-constructed
 * one. What a factory leaves alone keeps its default, so a new item is enabled, has width 0 and
 * has no listener until a bar that shows it sets onChange.
 */
#include "platform/ui/BarItems.h"

namespace kvn::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(const std::string& title, BarButtonStyle style,
                                                        std::function<void()> action) {
    auto b = std::make_shared<BarButtonItem>();
    b->title = title;
    b->style = style;
    b->action = std::move(action);
    return b;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(const ImageRef& image, BarButtonStyle style,
                                                        std::function<void()> action) {
    auto b = std::make_shared<BarButtonItem>();
    b->image = image;
    b->style = style;
    b->action = std::move(action);
    return b;
}

std::shared_ptr<BarButtonItem> BarButtonItem::system(BarButtonSystemItem item, std::function<void()> action) {
    auto b = std::make_shared<BarButtonItem>();
    b->systemItem = item;
    b->action = std::move(action);
    // Only these four kinds are shown as text. The rest keep an empty title and the Plain style,
    // because the bars draw a glyph for them or treat them as spaces.
    switch (item) {
        case BarButtonSystemItem::Edit: b->title = "Edit"; b->style = BarButtonStyle::Bordered; break;
        case BarButtonSystemItem::Done: b->title = "Done"; b->style = BarButtonStyle::Done; break;
        case BarButtonSystemItem::Cancel: b->title = "Cancel"; b->style = BarButtonStyle::Bordered; break;
        case BarButtonSystemItem::Add: b->title = "+"; b->style = BarButtonStyle::Bordered; break;
        default: break;
    }
    return b;
}

// The bars place this view directly instead of building a button, so the item's action stays empty
// and press() does nothing.
std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(const ViewRef& view) {
    auto b = std::make_shared<BarButtonItem>();
    b->customView = view;
    return b;
}

}  // namespace kvn::ui
