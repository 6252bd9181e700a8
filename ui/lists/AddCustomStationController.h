#pragma once
// The form on which the user adds a station of their own or edits one: a
// name and up to two stream variants (an address and a bitrate each). Save
// checks every entry first and only then changes or builds the station and
// hands it to the user-stations manager, so an error leaves the station as
// it was. Main loop only.
#include <map>
#include <optional>
#include <string>

#include "core/Station.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/TextField.h"

namespace kvn {

class AddCustomStationController : public ui::TableViewController, public ui::TextFieldDelegate {
public:
    // The bitrate fields (their length rule).
    static constexpr int kBitrateFieldTag = 606;

    // init / initWithStation: none adds a station; an id text ("%.0f") edits that user station.
    explicit AddCustomStationController(std::optional<std::string> stationId = std::nullopt);

    int mode() const { return mode_; }  // 0 add, 1 edit
    const std::optional<std::string>& editingStation() const { return editingStation_; }
    // The form's fields by key ("name", "url1", "bitrate1", "url2", "bitrate2"), once built.
    ui::TextField* field(const std::string& key) const;

    // The navigation bar's save action.
    void saveButton();
    // An alert with the text; the form stays open with its entries.
    void showError(const std::string& text);
    // Opens the help page.
    void mailBtnAction();

    void loadView() override;
    void viewDidAppear(bool animated) override;

    int numberOfSections(ui::TableView*) override { return 3; }
    int numberOfRows(ui::TableView*, int section) override { return section == 0 ? 1 : 2; }
    ui::TableViewCellRef cellForRow(ui::TableView*, ui::IndexPath ip) override;
    ui::ViewRef viewForFooter(ui::TableView*, int section) override;
    double heightForFooter(ui::TableView*, int section) override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView*, ui::IndexPath) override { return std::nullopt; }

    bool textFieldShouldReturn(ui::TextField* field) override;
    bool shouldChangeCharacters(ui::TextField* field, ui::TextRange range, const std::string& replacement) override;

private:
    StationRef editedStation() const;
    std::optional<std::string> text(const std::string& key) const;
    void leave();

    int mode_ = 0;
    std::optional<std::string> editingStation_;
    std::map<std::string, ui::TextFieldRef> filedsDict_;
    std::map<ui::IndexPath, ui::TableViewCellRef> cells_;  // one per row, never shared
    ui::ViewRef sectionFooter_;
};

}  // namespace kvn
