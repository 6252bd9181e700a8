#pragma once
// The listening screen: the one screen on which a station plays. It shows the
// stations of the list the user came from as a paged carousel of station
// panels over a dial, with the station bar above and the control bar below;
// it decides which station plays, drives the stream engine and the song
// poller, loads further pages of the category past the last panel, and, in
// its records mode, plays saved recordings. It also owns the now-playing
// strip shown on the other screens and the way back from it.
//
// One instance for the life of the process, created on first use on the main
// loop; any tab's navigation controller pushes that same instance. Main loop
// only (the hook object hands other threads' calls over).
#include <memory>
#include <string>
#include <vector>

#include "core/Category.h"
#include "core/Station.h"
#include "engine/PlayerProtocol.h"
#include "platform/foundation/Notifications.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "ui/listen/ControlsToolbar.h"
#include "ui/listen/ListenScreenShell.h"
#include "ui/listen/RunningString.h"
#include "ui/listen/StationCarousel.h"
#include "ui/listen/StationWindow.h"
#include "ui/listen/TopListenBar.h"
#include "ui/lists/ListenScreenLink.h"
#include "ui/lists/StationList.h"
#include "ui/records/RecordTab.h"

namespace kvn {

class AudioFilePlayer;
class FavoritesTableViewController;
class BackgroundView;
class CurrentSongFetcher;
class TabsView;   // the recordings panel, built on top of this screen

enum ListenScreenMode : int { ListenScreenModeRadio = 0, ListenScreenModeRecords = 1 };

// What the screen drives of playback: the player facade. Tests put a
// recording one in to see the calls in order.
class ListenPlayback {
public:
    virtual ~ListenPlayback() = default;
    virtual bool playURL(const std::string& url);
    virtual bool pause();
    virtual bool resume();
    virtual void stop();
    virtual PlayerState state();
};

class ListenRadioViewController : public ui::ViewController,
                                  public ui::TabBarControllerDelegate,
                                  public ui::AlertViewDelegate,
                                  public ControlsToolbarTarget,
                                  public TopListenBarDelegate,
                                  public RunningStringDelegate,
                                  public StationCarouselDelegate,
                                  public RecordTabDelegate,
                                  public ListenScreenLink {
public:
    static constexpr double kEnterChannelDelay = StationCarousel::kEnterChannelDelay;
    static constexpr const char* kLogFileName = "StationAndSongs.txt";
    // Posted (object: the screen) whenever what the desktop's media controls
    // are told may have changed: the playing flag, the station, the mode,
    // the records player (a recording loaded, swapped for another, dropped,
    // or one that failed to open), or a page of the category loaded.
    static constexpr const char* kPlaybackChangedNotification = "listenPlaybackChanged";

    // The single screen; created on the first call (main loop only).
    static std::shared_ptr<ListenRadioViewController> instance();
    // The screen if it was created (any thread may ask whether it exists).
    static std::shared_ptr<ListenRadioViewController> existing();
    // Tests: forget the screen.
    static void resetInstance();
    // The application around the screen; the application's delegate gives
    // itself when it launches.
    static void setShell(std::weak_ptr<ListenScreenShell> shell);

    ListenRadioViewController();
    ~ListenRadioViewController() override;

    // ---- entering a station ------------------------------------------------
    // enterChannel:inList:stPosition: — the caller then pushes the screen.
    void enterChannel(const StationRef& station, const StationListRef& inList, int stPosition) override;
    ui::ViewControllerRef screen() override { return shared_from_this(); }
    // setList: replaces the list without rebuilding the panels.
    void setList(const StationListRef& list) override { carousel_->setList(list); }
    const StationListRef& list() const { return carousel_->list(); }
    size_t listCount() const { return carousel_->listCount(); }

    // ---- controls ----------------------------------------------------------------
    void pausePlayAction() override;
    void nextTrackAction() override;
    void previousTrackAction() override;
    // Whether those would change what plays (or load the next page).
    bool canGoNext() const;
    bool canGoPrevious() const;
    void bitRateIconAction() override;
    void favoritesIconAction() override;
    void listenersIconAction() override;
    void favoritesBtnAction();
    // The flips' ends.
    void flipToFavoritesCompleted();
    void unlockSelectorForFavorites();
    void unlockSelector();

    // ---- what the core and the engine ask of the screen ------------------------
    bool isPlayingNow() const override { return isPlayingNow_; }
    void setIsPlayingNow(bool playing);
    void displayPlayPauseBttn();
    StationRef station() const override { return station_; }
    int stationIndex() const { return carousel_->stationIndex(); }
    // An engine error alert was dismissed (any button).
    void alertDismissed(int tag, int buttonIndex);
    void alertViewDidDismiss(ui::AlertView* alert, int buttonIndex) override;
    void errorWhilePlaying();
    void windowExpansionEnded() override;
    void playerStateChanged();
    void skinChanged();

    // ---- records mode ---------------------------------------------------------------
    int mode() const { return mode_; }
    void setMode(int m);
    void changeMode() override;
    void playRecord(const std::string& path, const std::string& name) override;
    AudioFilePlayer* recordsPlayer() const override { return recordsPlayer_.get(); }
    // The file of the loaded recording, as playRecord was given it; empty
    // while none is loaded.
    const std::string& recordPath() const { return recordPath_; }
    const std::shared_ptr<TabsView>& tabsView() const { return tabsView_; }
    void audioPlayerDidFinishPlaying();

    // ---- the now-playing line and the way back ------------------------------------
    void updatedStationInfo();
    void updateNowPlayingString();
    std::string getNowPlayingStringForStation(const StationRef& station);
    void showNowPlayingString() override;
    void hideNowPlayingString();
    void runningStringTouchEnded() override;
    void nowPlayingButtonAction();
    void savePath();
    int lastTab() const { return lastTab_; }
    static std::string logFilePath();

    // ---- views (tests look at what the user sees) ----------------------------------------
    const std::vector<StationWindowRef>& windows() const { return carousel_->windows(); }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return carousel_->scrollView(); }
    const std::shared_ptr<TopListenBar>& topListenBar() const { return topListenBar_; }
    const std::shared_ptr<BackgroundView>& radioPanelView() const { return radioPanelView_; }
    const std::shared_ptr<ControlsToolbar>& toolbar() const { return toolbar_; }
    const ui::ImageViewRef& toolbarBck() const { return toolbar_bck_; }
    const std::shared_ptr<ui::VolumeView>& volumeView() const { return volumeView_; }
    const RunningStringRef& runningString() const { return runningString_; }
    const std::shared_ptr<CurrentSongFetcher>& songFetcher() const { return songFetcher_; }

    // Replaces the playback the screen drives (tests); none restores the player facade.
    void setPlayback(std::shared_ptr<ListenPlayback> p);

    // ---- life cycle -------------------------------------------------------------------
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override {}

private:
    // ---- the carousel's requests ----------------------------------------------------
    void carouselMovedToStation(const StationRef& station) override;
    void slideToStation(const StationRef& s, int onPosition) override;
    bool canLoadNextPage() const override;
    void loadStation() override;
    // ---- the recordings tab's requests ---------------------------------------------------
    bool inRadioMode() const override { return mode_ == ListenScreenModeRadio; }
    void reconnect() override;
    ui::Window* applicationWindow() const override;

    // The application's tab bar, when the application is there.
    ui::TabBarController* tabBar() const;
    ui::NavigationController* tabNavigation(int index) const;
    // The favourites screen: the root of tab 2, when the tabs exist.
    std::shared_ptr<FavoritesTableViewController> favouritesScreen() const;
    void switchToStation(const StationRef& s, bool startPlayingImmediately);
    void stationChanged();
    // The category whose next page the carousel may load: the one this
    // screen was entered with, when it is still in the catalogue; -1 otherwise.
    int pagedCategoryIndex() const;
    void loadStationCompleted(const std::optional<Value>& reply, const CategoryRef& category, int storedPage);
    StationWindow* currentPanel() const { return carousel_->currentPanel(); }
    void bufferingStarted();
    void bufferingFinished();
    void lock(bool locked);
    void makeAnimation();
    void blurEnded(bool finished);
    void appendLogLine(const std::string& entry);
    std::string urlOf(const StationRef& s) const;
    // Tells the listeners of kPlaybackChangedNotification; called wherever
    // the mode or the records player changes (the playing flag and the
    // station post it themselves).
    void playbackChanged();
    // Stops and drops the loaded recording, if any, pausing it first when it
    // plays; with none loaded, clears a playing flag only the button showed.
    // The caller tells of the recording's change.
    void dropRecording();

    StationRef station_;
    bool isPlayingNow_ = false;
    int mode_ = ListenScreenModeRadio;
    std::unique_ptr<AudioFilePlayer> recordsPlayer_;
    std::string recordPath_;   // recordsPlayer_'s file
    std::shared_ptr<ControlsToolbar> toolbar_;
    ui::ImageViewRef toolbar_bck_;
    std::shared_ptr<ui::VolumeView> volumeView_;
    std::shared_ptr<TabsView> tabsView_;   // null until the recordings panel exists
    RunningStringRef runningString_;
    std::shared_ptr<CurrentSongFetcher> songFetcher_;
    std::shared_ptr<BackgroundView> radioPanelView_;
    std::shared_ptr<TopListenBar> topListenBar_;
    // The panels, their paging and the enter-channel timer; the list.
    std::shared_ptr<StationCarousel> carousel_;
    int lastTab_ = 0;

    std::shared_ptr<ListenPlayback> playback_;
    // The category this screen was entered with (pages are loaded for it).
    std::weak_ptr<Category> pagedCategory_;
    bool onScreen_ = false;
    // The strip's state: shown from the start of its slide in; each slide
    // counts, so a slide that another one overtook does not finish.
    bool stripShown_ = false;
    int stripSlide_ = 0;
    ObserverToken skinChanged_, artistTrackChanged_, playerStateChanged_;
};

}  // namespace kvn
