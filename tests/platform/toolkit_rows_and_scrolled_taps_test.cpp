// Two toolkit behaviours the settings screens rely on: a tap inside a
// scrolled view reaches the view under the finger, and a grouped row's
// background colour fills its rounded piece (the grey selection look too).
#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/ui/Button.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "tests/platform/support/HeadlessScreen.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

// Red, green and blue (0-255) of a screen pixel.
std::array<int, 3> pixel(const ImageRef& img, int x, int y) {
    // Cairo may still hold drawing it has not written to memory, so flush before reading the
    // bytes.
    cairo_surface_flush(img->surface());
    unsigned char* data = cairo_image_surface_get_data(img->surface());
    int stride = cairo_image_surface_get_stride(img->surface());
    uint32_t p = *reinterpret_cast<uint32_t*>(data + y * stride + x * 4);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

// The same cell goes out on each request, so a test can restyle it after the table has taken it
// and see the change in the next render.
class OneSection : public TableViewDataSource {
public:
    TableViewCellRef cell = std::make_shared<TableViewCell>();
    int numberOfRows(TableView*, int) override { return 1; }
    TableViewCellRef cellForRow(TableView*, IndexPath) override { return cell; }
};

}  // namespace

TEST(ToolkitScrolledTaps, ATapInAScrolledViewHitsTheViewUnderTheFinger) {
    test::HeadlessScreen s;
    auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 320, 480));
    scroll->setContentSize({320, 2000});
    s.window->addSubview(scroll);
    std::vector<int> pressed;
    // Button i covers content y from i * 100 to i * 100 + 100, and it is also subview number i, so
    // one index serves both checks below.
    for (int i = 0; i < 20; ++i) {
        auto b = std::make_shared<Button>(ButtonType::Custom, Rect(0, i * 100.0, 320, 100));
        b->addAction(TouchUpInside, [&pressed, i](Control&) { pressed.push_back(i); });
        scroll->addSubview(b);
    }
    // A tap at screen y 50 lands on content y offset + 50: 50 is button 0, 300 is button 3 and
    // 1570 is button 15. 300 is exactly button 3's top edge, so an edge belongs to the lower
    // button. 1520 is the furthest scroll, 2000 - 480.
    for (double offset : {0.0, 250.0, 1520.0}) {
        scroll->setContentOffset({0, offset});
        s.host.tap({160, 50});
        EXPECT_EQ(int((offset + 50) / 100), pressed.back()) << offset;
        EXPECT_EQ(scroll->subviews().at(pressed.back()).get(), s.window->hitTest({160, 50}));
    }
}

TEST(ToolkitGroupedRows, BackgroundColourFillsTheRoundedPieceAndGreySelects) {
    test::HeadlessScreen s;
    s.window->setBackgroundColor(Color::rgb(0, 0, 255));
    auto table = std::make_shared<TableView>(Rect(0, 0, 320, 480), TableViewStyle::Grouped);
    table->setBackgroundColor(Color::clear());
    OneSection source;
    source.cell->setBackgroundColor(Color::black());
    table->setDataSource(&source);
    s.window->addSubview(table);
    ImageRef img = s.host.render();
    Rect row = table->cellForRow({0, 0})->screenRect();
    int y = int(row.midY());
    EXPECT_EQ((std::array<int, 3>{0, 0, 0}), pixel(img, 160, y));      // inside the piece
    EXPECT_EQ((std::array<int, 3>{0, 0, 255}), pixel(img, 3, y));      // the margin stays clear

    // The black background colour stays set, so the grey measured below must come from the
    // selection look drawn over it.
    source.cell->setSelectionStyle(CellSelectionStyle::Gray);
    source.cell->setSelected(true, false);
    img = s.host.render();
    auto grey = pixel(img, 160, y);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_GT(grey[0], 100);
    // The table holds a plain pointer to source, which is destroyed before the table, so detach it
    // first.
    table->setDataSource(nullptr);
}
