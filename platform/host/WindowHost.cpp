#include "platform/host/WindowHost.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"

namespace kvn::host {

using ui::Application;

struct WindowHost::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    ImageRef frame;
    Uint32 wakeEvent = 0;
    std::atomic<bool> wakePending{false};
    std::atomic<bool> quit{false};
    bool mouseDown = false;
    bool shown = false;   // mapped once the first frame was presented
    bool screenSaverOff = false;
    int frames = 0;
    bool sdlStarted = false;
    std::string error;
    bool noDisplay = false;

    bool fail(const std::string& why, bool missingDisplay) {
        error = why;
        noDisplay = missingDisplay;
        if (sdlStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        sdlStarted = false;
        return false;
    }

    void wake() {
        // Coalesce: one wake event in the queue is enough.
        if (wakePending.exchange(true)) return;
        SDL_Event e{};
        e.type = wakeEvent;
        SDL_PushEvent(&e);
    }

    // The frame's place in the window: whole-number scale when it fits, centred.
    SDL_Rect viewport() const {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        double s = std::min(w / ui::kScreenWidth, h / ui::kScreenHeight);
        if (s >= 1) s = std::floor(s);
        int vw = (int)std::lround(ui::kScreenWidth * s), vh = (int)std::lround(ui::kScreenHeight * s);
        return SDL_Rect{(w - vw) / 2, (h - vh) / 2, vw, vh};
    }

    ui::Point toScreen(int x, int y) const {
        // Mouse coordinates are in window units; the renderer may be in pixels (HiDPI).
        int ww = 1, wh = 1, rw = 1, rh = 1;
        SDL_GetWindowSize(window, &ww, &wh);
        SDL_GetRendererOutputSize(renderer, &rw, &rh);
        double px = x * (double)rw / ww, py = y * (double)rh / wh;
        SDL_Rect v = viewport();
        return {(px - v.x) * ui::kScreenWidth / v.w, (py - v.y) * ui::kScreenHeight / v.h};
    }

    void present() {
        // The last frame is kept: an animation step redraws only the part
        // of the screen it changed.
        const bool kept = frame != nullptr;
        if (!frame) frame = Image::create((int)ui::kScreenWidth, (int)ui::kScreenHeight);
        {
            gfx::Context ctx(frame);
            if (kept)
                Application::shared().renderChanges(ctx);
            else
                Application::shared().render(ctx);
        }
        Application::shared().clearNeedsDisplay();
        cairo_surface_t* s = frame->surface();
        cairo_surface_flush(s);
        SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
        blit();
        if (!shown) {
            // The first frame is ready: the window appears with it, and it
            // is drawn again once mapped (a hidden window may drop it).
            shown = true;
            SDL_ShowWindow(window);
            blit();
        }
        frames++;
    }

    // The frame's texture into the window.
    void blit() {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_Rect v = viewport();
        SDL_RenderCopy(renderer, texture, nullptr, &v);
        SDL_RenderPresent(renderer);
    }

    void handle(const SDL_Event& e) {
        Application& app = Application::shared();
        if (e.type == wakeEvent) {
            wakePending = false;
            return;
        }
        switch (e.type) {
            case SDL_QUIT: quit = true; break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_MINIMIZED: app.enterBackground(); break;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_SHOWN:
                        app.enterForeground();
                        app.setNeedsDisplay();
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED: app.setNeedsDisplay(); break;
                    default: break;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    mouseDown = true;
                    app.sendTouch(ui::TouchPhase::Began, toScreen(e.button.x, e.button.y));
                }
                break;
            case SDL_MOUSEMOTION:
                if (mouseDown) app.sendTouch(ui::TouchPhase::Moved, toScreen(e.motion.x, e.motion.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && mouseDown) {
                    mouseDown = false;
                    app.sendTouch(ui::TouchPhase::Ended, toScreen(e.button.x, e.button.y));
                }
                break;
            case SDL_MOUSEWHEEL: {
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                double lines = e.wheel.preciseY != 0 ? e.wheel.preciseY : e.wheel.y;
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) lines = -lines;
                app.scrollWheel(toScreen(mx, my), lines);
                break;
            }
            case SDL_TEXTINPUT: app.insertText(e.text.text); break;
            case SDL_KEYDOWN: key(e.key.keysym); break;
            default: break;
        }
    }

    void key(const SDL_Keysym& k) {
        Application& app = Application::shared();
        bool ctrl = (k.mod & KMOD_CTRL) != 0;
        ui::RemoteControlEvent rc;
        switch (k.sym) {
            case SDLK_BACKSPACE: app.keyPressed(ui::Key::Backspace); break;
            case SDLK_DELETE: app.keyPressed(ui::Key::Delete); break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: app.keyPressed(ui::Key::Return); break;
            case SDLK_LEFT: app.keyPressed(ui::Key::Left); break;
            case SDLK_RIGHT: app.keyPressed(ui::Key::Right); break;
            case SDLK_HOME: app.keyPressed(ui::Key::Home); break;
            case SDLK_END: app.keyPressed(ui::Key::End); break;
            case SDLK_ESCAPE: app.keyPressed(ui::Key::Escape); break;
            case SDLK_TAB: app.keyPressed(ui::Key::Tab); break;
            case SDLK_v:
                if (ctrl) app.keyPressed(ui::Key::Paste);
                break;
            case SDLK_c:
                if (ctrl) app.keyPressed(ui::Key::Copy);
                break;
            case SDLK_AUDIOPLAY:
                rc.subtype = ui::RemoteControlEvent::TogglePlayPause;
                app.sendRemoteControlEvent(rc);
                break;
            case SDLK_AUDIONEXT:
                rc.subtype = ui::RemoteControlEvent::NextTrack;
                app.sendRemoteControlEvent(rc);
                break;
            case SDLK_AUDIOPREV:
                rc.subtype = ui::RemoteControlEvent::PreviousTrack;
                app.sendRemoteControlEvent(rc);
                break;
            case SDLK_AUDIOSTOP:
                rc.subtype = ui::RemoteControlEvent::Stop;
                app.sendRemoteControlEvent(rc);
                break;
            default: break;
        }
    }
};

WindowHost::WindowHost() : d_(std::make_unique<Impl>()) {}

WindowHost::~WindowHost() {
    RunLoop::main().setWakeupHandler(nullptr);
    Application::shared().setDirtyHandler(nullptr);
    Application::shared().setPasteboardBackend(nullptr, nullptr);
    if (d_->texture) SDL_DestroyTexture(d_->texture);
    if (d_->renderer) SDL_DestroyRenderer(d_->renderer);
    if (d_->window) SDL_DestroyWindow(d_->window);
    if (d_->sdlStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

namespace {

bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The video drivers for the displays the environment announces (an X
// server, a Wayland compositor), in SDL's own order of preference; empty when
// there is none. Only these are probed, so a missing Wayland compositor does
// not complain on stderr and a missing display does not end offscreen.
std::string announcedDrivers() {
    std::string drivers;
    if (envSet("DISPLAY")) drivers = "x11";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (envSet("WAYLAND_DISPLAY") ||
        (runtime && *runtime && ::access((std::string(runtime) + "/wayland-0").c_str(), F_OK) == 0))
        drivers += drivers.empty() ? "wayland" : ",wayland";
    return drivers;
}

}  // namespace

const std::string& WindowHost::error() const { return d_->error; }

bool WindowHost::noDisplay() const { return d_->noDisplay; }

bool WindowHost::open(const std::string& titleIn) {
    d_->error.clear();
    d_->noDisplay = false;
    const bool driverAsked = envSet("SDL_VIDEODRIVER");
    if (!driverAsked) {
        const std::string drivers = announcedDrivers();
        if (drivers.empty()) return d_->fail("DISPLAY and WAYLAND_DISPLAY are not set", true);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return d_->fail(SDL_GetError(), true);
    d_->sdlStarted = true;
    if (!driverAsked) {
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string name = driver ? driver : "";
        if (name == "offscreen" || name == "dummy" || name.empty())
            return d_->fail("no display could be reached; SDL offered only its " + (name.empty() ? std::string("unknown") : name) +
                                " video driver",
                            true);
    }
    std::string title = titleIn.empty() ? paths::infoString("CFBundleName") : titleIn;
    if (title.empty()) title = "Kalvetrin";
    int scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        scale = std::max(1, (int)std::floor(std::min(usable.w * 0.9 / ui::kScreenWidth, usable.h * 0.9 / ui::kScreenHeight)));
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // Hidden until the first frame is in it (present shows it), so the user
    // never sees an empty window. Made for OpenGL from the start: the GL
    // renderer would otherwise destroy the window and make it again.
    const int w = (int)ui::kScreenWidth * scale, h = (int)ui::kScreenHeight * scale;
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    d_->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags | SDL_WINDOW_OPENGL);
    // No OpenGL to be had: a plain window for the software renderer.
    if (!d_->window) d_->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!d_->window) return d_->fail(std::string("cannot create the window (") + SDL_GetError() + ")", false);
    SDL_SetWindowMinimumSize(d_->window, (int)ui::kScreenWidth / 2, (int)ui::kScreenHeight / 2);
    d_->renderer = SDL_CreateRenderer(d_->window, -1, SDL_RENDERER_ACCELERATED);
    if (!d_->renderer) d_->renderer = SDL_CreateRenderer(d_->window, -1, SDL_RENDERER_SOFTWARE);
    if (!d_->renderer) {
        std::string why = std::string("no renderer (") + SDL_GetError() + ")";
        SDL_DestroyWindow(d_->window);
        d_->window = nullptr;
        return d_->fail(why, false);
    }
    d_->texture = SDL_CreateTexture(d_->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    (int)ui::kScreenWidth, (int)ui::kScreenHeight);
    d_->wakeEvent = SDL_RegisterEvents(1);
    SDL_StartTextInput();
    Impl* d = d_.get();
    RunLoop::main().setWakeupHandler([d] { d->wake(); });
    // A dirty screen wakes the wait only when it will be drawn: in the
    // background the loop sleeps until an event or a timer.
    Application::shared().setDirtyHandler([d] {
        if (!Application::shared().isInBackground()) d->wake();
    });
    Application::shared().setPasteboardBackend(
        [] {
            char* t = SDL_GetClipboardText();
            std::string s = t ? t : "";
            SDL_free(t);
            return s;
        },
        [](const std::string& s) { SDL_SetClipboardText(s.c_str()); });
    return true;
}

void WindowHost::quit() {
    d_->quit = true;
    if (d_->sdlStarted) d_->wake();
}

int WindowHost::framesPresented() const { return d_->frames; }

int WindowHost::run() {
    if (!d_->window) return 1;
    RunLoop& loop = RunLoop::main();
    loop.adoptCurrentThread();
    Application& app = Application::shared();
    app.launch();
    while (!d_->quit) {
        loop.runPending();
        if (app.isIdleTimerDisabled() != d_->screenSaverOff) {
            d_->screenSaverOff = app.isIdleTimerDisabled();
            if (d_->screenSaverOff)
                SDL_DisableScreenSaver();
            else
                SDL_EnableScreenSaver();
        }
        // Nobody sees a frame while the application is in the background
        // (minimised): the screen stays marked and is drawn whole at the
        // return. The first frame is drawn regardless, as the window is
        // shown with it.
        if (!d_->shown || (app.needsDisplay() && !app.isInBackground())) d_->present();
        if (d_->quit) break;
        double next = loop.secondsUntilNextTimer();
        int timeoutMs = next < 0 ? -1 : (int)std::ceil(next * 1000);
        SDL_Event e;
        int got = timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs);
        if (got) {
            d_->handle(e);
            while (SDL_PollEvent(&e)) d_->handle(e);
        }
    }
    app.terminate();
    return 0;
}

}  // namespace kvn::host
