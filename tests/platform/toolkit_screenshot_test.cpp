// Renders sample screens with the default skin and saves them as PNGs in the
// build folder (toolkit_screenshots/) for a person to look at. The checks are
// only that they render: something other than the background was drawn.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/host/HeadlessHost.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/Window.h"

using namespace kvn;
using namespace kvn::ui;

namespace {

// KVN_BUNDLE_DIR is a string fixed at compile time, so the pictures are found whatever folder the
// test runs in.
ImageRef skin(const std::string& name) { return Image::fromFile(std::string(KVN_BUNDLE_DIR) + "/Skins/Default.kvns/" + name); }

std::string outDir() {
    auto d = std::filesystem::current_path() / "toolkit_screenshots";
    // Creating a folder that already exists is not an error, so each test can call this before it
    // saves.
    std::filesystem::create_directories(d);
    return d.string();
}

// Distinct colours in a frame: a blank or single-colour frame has very few.
int distinctColours(const ImageRef& img) {
    cairo_surface_t* s = img->surface();
    cairo_surface_flush(s);
    auto* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    std::set<uint32_t> seen;
    // Every third pixel in both directions is enough: a 320 by 480 frame gives 107 by 160 samples.
    for (int y = 0; y < img->height(); y += 3)
        for (int x = 0; x < img->width(); x += 3) seen.insert(*reinterpret_cast<uint32_t*>(data + y * stride + x * 4));
    return (int)seen.size();
}

struct Station {
    std::string name, detail;
};

// The table asks for the row count, then for a cell per row. A cell's views are built once and
// tagged, and each later use only refills them from rows.
class StationList : public TableViewController {
public:
    // The names mix Cyrillic and Latin letters, a long dash and a middle dot, so the saved picture
    // also shows how the fonts cope with them.
    std::vector<Station> rows{{"Радио Маяк", "1 204 слушателя"},       {"Европа Плюс", "987 listeners"},
                              {"Jazz FM — smooth", "640 listeners"},  {"Наше Радио", "512 слушателей"},
                              {"Classic Rock Florida", "433 listeners"}, {"Relax FM", "301 listeners"},
                              {"Радио Рекорд · танцевальное", "288"}, {"Lounge", "17 listeners"}};
    // Loaded once per list and shared by its cells, so filling a row reads no file.
    ImageRef logo = skin("radio_def.png"), mark = skin("ico_hot.png"), arrow = skin("arrow.png"), selected = skin("new.png");
    // Title and tab icon are set at construction, so they are in place before ListScreen hands the
    // list to the navigation and tab bar controllers.
    StationList() { setTitle("Станции"); tabBarItem().setImage(skin("radio.png")); }
    void viewDidLoad() override {
        tableView()->setRowHeight(48);
        // With the table and its separators clear, the window's picture shows through behind the
        // rows.
        tableView()->setBackgroundColor(Color::clear());
        tableView()->setSeparatorColor(Color::clear());
    }
    int numberOfRows(TableView*, int) override { return (int)rows.size(); }
    TableViewCellRef cellForRow(TableView* t, IndexPath ip) override {
        // A null result means there is no spare cell to reuse. The name asked for here must match
        // the one given to the constructor below, or finished cells would not be found again.
        auto c = t->dequeueReusableCell("Cell");
        if (!c) {
            c = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
            auto bg = std::make_shared<View>();
            // Black at 35 percent darkens the window's picture under the row without hiding it.
            bg->setBackgroundColor(Color{0, 0, 0, 0.35});
            c->setBackgroundView(bg);
            c->setSelectedBackgroundView(std::make_shared<ImageView>(selected));
            auto logoView = std::make_shared<ImageView>(Rect(5, 4, 40, 40));
            // Tags 1 to 4 are how a reused cell's views are found again below. The arrow has no
            // tag because it is the same in each row.
            logoView->setTag(1);
            c->contentView()->addSubview(logoView);
            auto name = std::make_shared<Label>(Rect(55, 5, 220, 22));
            name->setTag(2);
            name->setFont(Font::named("Helvetica-Bold", 16));
            name->setTextColor(Color::whiteColor());
            c->contentView()->addSubview(name);
            auto detail = std::make_shared<Label>(Rect(55, 26, 220, 18));
            detail->setTag(3);
            detail->setFont(Font::named("Helvetica", 13));
            detail->setTextColor(Color::rgb(170, 178, 196));
            c->contentView()->addSubview(detail);
            auto markView = std::make_shared<ImageView>(mark);
            markView->setTag(4);
            markView->setFrame(Rect(255, 17, 30, 14));
            c->contentView()->addSubview(markView);
            auto arrowView = std::make_shared<ImageView>(arrow);
            arrowView->setFrame(Rect(292, 17, 8, 13));
            c->contentView()->addSubview(arrowView);
        }
        const Station& s = rows[(size_t)ip.row];
        // Each cast must name the type that was created under that tag above. Change a tag or a
        // view's type in both places together.
        static_cast<ImageView*>(c->contentView()->viewWithTag(1))->setImage(logo);
        static_cast<Label*>(c->contentView()->viewWithTag(2))->setText(s.name);
        static_cast<Label*>(c->contentView()->viewWithTag(3))->setText(s.detail);
        // Set for shown and hidden alike, because a reused cell still carries the state of its
        // former row. Rows 0, 3 and 6 show the mark.
        c->contentView()->viewWithTag(4)->setHidden(ip.row % 3 != 0);
        return c;
    }
};

class Plain : public ViewController {
public:
    Plain(const std::string& t, const std::string& icon) {
        setTitle(t);
        tabBarItem().setImage(skin(icon));
    }
};

// The list screen: window background, black navigation bar, tab bar, table.
struct ListScreen {
    // Members are built in this order and destroyed in reverse, so the host exists before the
    // window and outlives the window and the controllers.
    host::HeadlessHost host;
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::shared_ptr<StationList> list = std::make_shared<StationList>();
    std::shared_ptr<TabBarController> tabs = std::make_shared<TabBarController>();
    ListScreen() {
        window->setContents(skin("mainbck.png"));
        window->makeKeyAndVisible();
        auto nav = std::make_shared<NavigationController>(list);
        nav->navigationBar()->setBarStyle(BarStyle::Black);
        tabs->setViewControllers({nav, std::make_shared<Plain>("Топ", "top.png"), std::make_shared<Plain>("Избранное", "fav.png"),
                                  std::make_shared<Plain>("Настройки", "ico_settings.png")});
        // The top 20 points are left to the status bar: 20 + 460 fills the 480 point screen.
        tabs->view()->setFrame(Rect(0, 20, 320, 460));
        setRootViewController(*window, tabs);
        Application::shared().setStatusBarHidden(false);
        Application::shared().setNetworkActivityIndicatorVisible(true);
    }
};

}  // namespace

TEST(ToolkitScreenshot, StationListWithTabsAndAlert) {
    ListScreen s;
    // Selected without animation, so the very next render already has the selected look of the
    // second row.
    s.list->tableView()->selectRow({0, 1}, false, TableScrollPosition::None);
    ImageRef img = s.host.render();
    ASSERT_TRUE(img);
    EXPECT_GT(distinctColours(img), 200);
    EXPECT_TRUE(img->writePng(outDir() + "/list.png"));

    auto alert = std::make_shared<AlertView>("Внимание", "Нет соединения с сервером. Повторить попытку?",
                                             std::string("Повторить"), std::vector<std::string>{"Записи"});
    alert->show();
    // Half a second on the host's clock gives any movement that show() starts time to run before
    // the picture is taken.
    s.host.advance(0.5);
    img = s.host.render();
    EXPECT_GT(distinctColours(img), 200);
    EXPECT_TRUE(img->writePng(outDir() + "/alert.png"));
}

// This screen is put together from bare views, with no controllers. Frames are relative to the
// parent: the logo at (22, 32) in the panel lies at (47, 156) on the screen, after adding the
// panel's (25, 60) and the content's 64.
TEST(ToolkitScreenshot, DialWithPanelToolbarAndLabels) {
    host::HeadlessHost host;
    auto window = std::make_shared<Window>();
    window->setContents(skin("mainbck.png"));
    window->makeKeyAndVisible();
    Application::shared().setStatusBarHidden(false);
    auto nav = std::make_shared<NavigationBar>(Rect(0, 20, 320, 44));
    nav->setBarStyle(BarStyle::Black);
    auto back = std::make_shared<NavigationItem>();
    back->setTitle("Жанры");
    auto item = std::make_shared<NavigationItem>();
    auto seg = std::make_shared<SegmentedControl>(std::vector<std::string>{"Слушают", "Любят"}, Rect(0, 0, 160, 30));
    seg->setStyle(SegmentedControlStyle::Bar);
    seg->setSelectedSegmentIndex(0);
    item->setTitleView(seg);
    item->setRightBarButtonItem(BarButtonItem::withImage(skin("favico.png"), BarButtonStyle::Bordered, nullptr));
    nav->setItems({back, item});
    // Starts below the status bar and the navigation bar, 20 + 44 = 64, and takes the remaining
    // 416 points.
    auto content = std::make_shared<View>(Rect(0, 64, 320, 416));
    window->addSubview(content);
    window->addSubview(nav);
    auto dial = std::make_shared<View>(Rect(0, 0, 320, 331));
    // The order of these three additions matters: the needle goes in between the two background
    // pictures, so that the second one lies over it.
    dial->addSubview(std::make_shared<ImageView>(skin("bck1.png")));
    auto needle = std::make_shared<ImageView>(skin("bckcursor.png"));
    // Only the position changes; width and height are read back from the view so the needle is not
    // stretched.
    needle->setFrame(Rect(180, 0, needle->frame().width(), needle->frame().height()));
    dial->addSubview(needle);
    dial->addSubview(std::make_shared<ImageView>(skin("bck2.png")));
    content->addSubview(dial);
    auto panel = std::make_shared<ImageView>(skin("window.png"));
    panel->setFrame(Rect(25, 60, 270, 114));
    content->addSubview(panel);
    auto logo = std::make_shared<ImageView>(skin("radio_def.png"));
    logo->setFrame(Rect(22, 32, 40, 40));
    panel->addSubview(logo);
    auto name = std::make_shared<Label>(Rect(75, 18, 185, 22));
    name->setFont(Font::named("TrebuchetMS-Bold", 17));
    name->setTextColor(Color::whiteColor());
    name->setText("Радио Ретро FM — хиты 80-х и 90-х");
    panel->addSubview(name);
    auto song = std::make_shared<Label>(Rect(75, 42, 185, 36));
    song->setFont(Font::named("TrebuchetMS", 13));
    song->setTextColor(Color::rgb(255, 200, 120));
    song->setNumberOfLines(2);
    song->setText("Кино — Группа крови (live at Luzhniki, remastered edition)");
    panel->addSubview(song);
    auto glow = std::make_shared<Button>(ButtonType::Custom, Rect(190, 83, 72, 26));
    glow->setBackgroundImage(skin("butt_blue.png"));
    glow->setTitle("Фон");
    glow->setTitleFont(Font::named("TrebuchetMS-Bold", 12));
    panel->addSubview(glow);
    auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::White);
    spinner->setCenter({125, 95});
    panel->addSubview(spinner);
    spinner->startAnimating();
    auto bar = std::make_shared<ImageView>(skin("taskbarbck.png"));
    // The dial's 331 points and this bar's 85 add up to the content view's 416.
    bar->setFrame(Rect(0, 331, 320, 85));
    // Image views take no touches by default, and a parent that takes none also keeps them from
    // its children, so the toolbar and volume slider need this switched on.
    bar->setUserInteractionEnabled(true);
    content->addSubview(bar);
    auto tb = std::make_shared<Toolbar>(Rect(0, 0, 320, 48));
    tb->setBarStyle(BarStyle::BlackTranslucent);
    // Makes a new spacer at each call, as an item is needed for each gap. Four equal spacers
    // around three buttons spread them evenly over the bar.
    auto flex = [] { return BarButtonItem::system(BarButtonSystemItem::FlexibleSpace, nullptr); };
    tb->setItems({flex(), BarButtonItem::system(BarButtonSystemItem::Rewind, nullptr), flex(),
                  BarButtonItem::system(BarButtonSystemItem::Pause, nullptr), flex(),
                  BarButtonItem::system(BarButtonSystemItem::FastForward, nullptr), flex()});
    bar->addSubview(tb);
    // Sits just under the 48 point toolbar and ends at 74, inside the 85 point bar.
    auto vol = std::make_shared<VolumeView>(Rect(26, 49, 274, 25));
    bar->addSubview(vol);
    auto sw = std::make_shared<Switch>();
    sw->setCenter({250, 230});
    sw->setOn(true);
    content->addSubview(sw);
    auto helv = std::make_shared<Label>(Rect(10, 200, 180, 60));
    helv->setFont(Font::named("Helvetica", 15));
    helv->setTextColor(Color::whiteColor());
    // Up to three lines of 15 point text share the label's 60 points of height.
    helv->setNumberOfLines(3);
    helv->setText("Helvetica: Съешь же ещё этих мягких французских булок");
    content->addSubview(helv);

    ImageRef img = host.render();
    ASSERT_TRUE(img);
    // The background picture, controls and smoothed text give many shades, while a blank frame
    // would give one.
    EXPECT_GT(distinctColours(img), 200);
    EXPECT_TRUE(img->writePng(outDir() + "/dial.png"));
}
