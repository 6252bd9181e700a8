/*
 * Shows a form for adding a custom station or editing an existing one, chosen by whether the
 * constructor got a station id. cellForRow builds each row from kRows on first request, fills it
 * when editing and files its text field under the row's key. saveButton reads the fields back by
 * those keys, checks them and only then changes the station or adds a new one through the user
 * stations manager. The edited station is looked up afresh each time, because it can be deleted
 * while the form is open.
 */
#include "ui/lists/AddCustomStationController.h"

#include <cstdio>

#include "core/AppCore.h"
#include "core/BitRate.h"
#include "core/UiHooks.h"
#include "core/UserStationsManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "ui/widgets/LinkButton.h"
#include "ui/widgets/NowPlayingStrip.h"

namespace kvn {

namespace {
const ui::LabelStyle kCaption = ui::LabelStyle(ui::Font::boldSystem(17)).color(ui::Color::whiteColor());
const ui::LabelStyle kNote =
    ui::LabelStyle("TrebuchetMS-Bold", 12).color(ui::Color::whiteColor()).centered().lines(3).breakMode(ui::LineBreak::WordWrap);
// A grouped row's rounded piece starts this far in; the captions and fields
// are placed from its edge.
constexpr double kRowInset = 10;
// Fixed, whatever the note and link inside measure.
constexpr double kFooterHeight = 80;

// One form row. The two flags tell whether caption and placeholder are localization keys or
// literal text; bitrate selects the number pad and the length limit.
struct Row {
    int section, row;
    const char* caption;
    bool captionIsKey;
    const char* placeholder;
    bool placeholderIsKey;
    const char* key;
    bool bitrate;
};
// Section 0 holds the name, sections 1 and 2 one address and bitrate pair each. The keys in the
// next-to-last column are also spelled out in cellForRow's filling code and in saveButton, so all
// three must change together.
const Row kRows[] = {
    {0, 0, "customStationName", true, "customStationNamePlaceholder", true, "name", false},
    {1, 0, "URL 1:", false, "http://", false, "url1", false},
    {1, 1, "customStationBitRateLabel", true, "0", false, "bitrate1", true},
    {2, 0, "URL 2:", false, "http://", false, "url2", false},
    {2, 1, "customStationBitRateLabel", true, "0", false, "bitrate2", true},
};
}  // namespace

AddCustomStationController::AddCustomStationController(std::optional<std::string> stationId)
    : ui::TableViewController(ui::TableViewStyle::Grouped), mode_(stationId ? 1 : 0),
      editingStation_(std::move(stationId)) {}

// A field exists only once its row has been built, so null is a normal answer and callers have to
// test for it.
ui::TextField* AddCustomStationController::field(const std::string& key) const {
    auto it = filedsDict_.find(key);
    return it == filedsDict_.end() ? nullptr : it->second.get();
}

StationRef AddCustomStationController::editedStation() const {
    if (!editingStation_) return nullptr;
    auto core = AppCore::existing();
    if (!core) return nullptr;
    // The id arrives as text and is turned into a number through Value, the form in which
    // stationByID and objID() handle it.
    double id = Value(*editingStation_).doubleValue();
    StationRef station = core->stationByID(id);
    if (!station) return nullptr;
    // Only a station still among the user's: one deleted meanwhile (from the
    // list or the web page) may still be held elsewhere.
    auto usm = core->usmanager();
    if (!usm) return nullptr;
    for (const auto& st : usm->stationsArray())
        if (st->objID() == id) return station;
    return nullptr;
}

void AddCustomStationController::loadView() {
    ui::TableViewController::loadView();
    ui::TableView* table = tableView();
    table->setBackgroundColor(ui::Color::clear());
    navigationItem()->setTitle(
        strings::localized(mode_ == 1 ? "customStationEditModeLabel" : "customStationAddModeLabel"));
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::withTitle(
        strings::localized("addNewCustomStationSaveButton"), ui::BarButtonStyle::Plain, [this] { saveButton(); }));
}

void AddCustomStationController::viewDidAppear(bool animated) {
    ui::TableViewController::viewDidAppear(animated);
    showNowPlayingIfPlaying(NowPlayingStrip::Posted);
}

ui::TableViewCellRef AddCustomStationController::cellForRow(ui::TableView*, ui::IndexPath ip) {
    // Cells are kept per index path and not reused for other rows, so typed text survives
    // scrolling and the stored values are filled in only once.
    if (auto it = cells_.find(ip); it != cells_.end()) return it->second;
    const Row* layout = nullptr;
    for (const Row& r : kRows)
        if (r.section == ip.section && r.row == ip.row) layout = &r;
    char identifier[32];
    std::snprintf(identifier, sizeof identifier, "%d-%d", ip.section, ip.row);
    auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
    cell->setBackgroundColor(ui::Color::black());
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    // Stored before the layout check, so a position that kRows does not know gets one blank cell
    // and keeps it.
    cells_[ip] = cell;
    if (!layout) return cell;

    std::string captionText = layout->captionIsKey ? strings::localized(layout->caption) : layout->caption;
    ui::Size cs = gfx::text::sizeOfLine(captionText, kCaption.font);
    auto caption = std::make_shared<ui::Label>(ui::Rect(kRowInset + 7, 12, cs.width, cs.height), kCaption, captionText);
    cell->contentView()->addSubview(caption);

    // The field starts 5 points after the caption and its right edge is always at 305: a caption
    // 50 wide gives x = 72 and a width of 233.
    auto f = std::make_shared<ui::TextField>(
        ui::Rect(kRowInset + 7 + cs.width + 5, 12, 320 - 7 - cs.width - 30, cs.height));
    f->setFont(ui::Font::system(17));
    f->setTextColor(ui::Color::whiteColor());
    f->setBackgroundColor(ui::Color::clear());
    f->setReturnKeyType(ui::ReturnKeyType::Done);
    f->setClearsOnBeginEditing(false);
    f->setDelegate(this);
    if (layout->bitrate) {
        f->setKeyboardType(ui::KeyboardType::NumberPad);
        // The tag is how shouldChangeCharacters recognises a bitrate field.
        f->setTag(kBitrateFieldTag);
    }
    f->setPlaceholder(layout->placeholderIsKey ? strings::localized(layout->placeholder) : layout->placeholder);
    // Only what the station has is filled in. With one variant the second address and bitrate stay
    // empty and show their placeholders.
    if (StationRef station = editedStation()) {
        const auto& variants = station->bitrates();
        std::string key = layout->key;
        if (key == "name") f->setText(station->name());
        else if (key == "url1" && !variants.empty()) f->setText(variants[0]->bitrateURL());
        else if (key == "bitrate1" && !variants.empty()) f->setText(variants[0]->bitrateName());
        else if (key == "url2" && variants.size() > 1) f->setText(variants[1]->bitrateURL());
        else if (key == "bitrate2" && variants.size() > 1) f->setText(variants[1]->bitrateName());
    }
    cell->contentView()->addSubview(f);
    filedsDict_[layout->key] = f;
    return cell;
}

ui::ViewRef AddCustomStationController::viewForFooter(ui::TableView*, int section) {
    if (section != 2) return nullptr;
    // Built once and then handed out again, so repeated requests do not pile up notes and links.
    if (sectionFooter_) return sectionFooter_;
    sectionFooter_ = std::make_shared<ui::View>(ui::Rect(0, 0, 320, kFooterHeight));
    std::string noteText = strings::localized("addNewCustomStationNote");
    // As tall as its text needs (up to three lines), centred across the
    // screen, with a margin so that no line touches the screen's edges.
    auto note = std::make_shared<ui::Label>(ui::Rect(10, 5, 300, 0), kNote, noteText);
    // The height of 1000 is only a generous bound for measuring; the label's own limit of three
    // lines sets the real height.
    double noteHeight = note->sizeThatFits(ui::Size{300, 1000}).height;
    note->setFrame(ui::Rect(10, 5, 300, noteHeight));
    sectionFooter_->addSubview(note);

    auto help = std::make_shared<LinkButton>(strings::localized("addNewCustomMore"), [this] { mailBtnAction(); });
    ui::Rect hf = help->frame();
    // The link is centred and starts 5 points below the note: a note 45 high covers 5 to 50, and
    // the link begins at 55.
    help->setFrame(ui::Rect((320 - hf.width()) / 2, noteHeight + 10, hf.width(), hf.height()));
    sectionFooter_->addSubview(help);
    return sectionFooter_;
}

double AddCustomStationController::heightForFooter(ui::TableView*, int section) {
    return section == 2 ? kFooterHeight : 0;
}

// Tells a field that was never built (no value) from one left blank (empty string); the checks in
// saveButton treat both as missing.
std::optional<std::string> AddCustomStationController::text(const std::string& key) const {
    ui::TextField* f = field(key);
    if (!f) return std::nullopt;
    return f->text();
}

// Runs in a fixed order: find the edited station, check the entries, store, leave. A failed check
// shows its message and returns with the form still open, so the user can correct the entry.
void AddCustomStationController::saveButton() {
    auto core = AppCore::existing();
    auto usm = core ? core->usmanager() : nullptr;
    StationRef station;
    if (mode_ == 1) {
        station = editedStation();
        if (!station) {
            // Deleted while the form was open: nothing to store it into.
            showError(strings::localized("alertCustomStationsDeleted"));
            leave();
            return;
        }
    }

    // Every entry is checked before anything changes.
    std::optional<std::string> name = text("name");
    // Returning showError's void result ends the method in the same statement.
    if (!name || name->empty()) return showError(strings::localized("alertCustomStationsEmptyName"));
    if (auto error = BitRate::checkBitRate(text("bitrate1"))) return showError(*error);
    BitRateRef first = BitRate::initWithNameAndStringURL(text("bitrate1"), text("url1"));
    if (!first) return showError(strings::localized("alertCustomStationsWrongFirstBitrate"));
    BitRateRef second;
    std::optional<std::string> bitrate2 = text("bitrate2"), url2 = text("url2");
    // The second stream is optional and counts only when both its fields are filled; a half-filled
    // pair is passed over without a message.
    if (bitrate2 && !bitrate2->empty() && url2 && !url2->empty()) {
        if (auto error = BitRate::checkBitRate(bitrate2)) return showError(*error);
        // An address that does not parse drops the pair without a message.
        second = BitRate::initWithNameAndStringURL(bitrate2, url2);
    }
    // With no manager there is nowhere to store, so the form closes unsaved. This comes after the
    // checks, so wrong entries are still reported.
    if (!usm) return leave();

    if (station) {
        station->setName(*name);
        // A reference to the station's own list, so the assignments below change the station
        // itself. The size tests keep the indexing valid for a station with no variant or only
        // one.
        auto& variants = station->bitrates();
        if (variants.empty()) variants.push_back(first);
        else variants[0] = first;
        if (second) {
            if (variants.size() > 1) variants[1] = second;
            else variants.push_back(second);
        }
        // Called last, once the name and variants are in place, and given the id in its original
        // text form.
        usm->editStationWithID(*editingStation_);
    } else {
        // A new station is passed on as data: the stored form of one or two bitrates, with the
        // first always in front.
        Array list{Value(first->storeFormat())};
        if (second) list.push_back(Value(second->storeFormat()));
        usm->addStationWithName(*name, list);
    }
    leave();
}

void AddCustomStationController::leave() {
    // A controller outside a navigation stack has nothing to pop and stays as it is.
    if (auto nav = navigationController()) nav->popViewController(true);
}

void AddCustomStationController::showError(const std::string& message) {
    auto alert = std::make_shared<ui::AlertView>(strings::localized("alertHeader"), message, "OK");
    alert->show();
}

void AddCustomStationController::mailBtnAction() {
    // The scheme is added here, so the localized string has to hold the address without it; each
    // language can lead to a page of its own.
    ui::Application::shared().openURL("http://" + strings::localized("addNewCustomMoreLink"));
}

bool AddCustomStationController::textFieldShouldReturn(ui::TextField* f) {
    // Done only closes the keyboard; nothing is saved until the bar button is pressed.
    f->resignFirstResponder();
    return true;
}

bool AddCustomStationController::shouldChangeCharacters(ui::TextField* f, ui::TextRange range,
                                                        const std::string& replacement) {
    // A bitrate has at most three digits: past the second character only deletions go through.
    if (f->tag() == kBitrateFieldTag && range.location + range.length > 2) return replacement.empty();
    return true;
}

}  // namespace kvn
