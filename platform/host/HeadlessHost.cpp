/*
 * Drives the process-wide Application and main RunLoop by hand, with time passing through
 * advance(). Each input method sends its event and then runs the loop's pending work before it
 * returns. Since that state outlives a host, both the constructor and the destructor reset it.
 */
#include "platform/host/HeadlessHost.h"

#include "platform/graphics/Context.h"
#include "platform/ui/AlertView.h"

namespace kvn::host {

using ui::Application;
using ui::TouchPhase;

HeadlessHost::HeadlessHost() : clock_(std::make_shared<ManualClock>()) {
    RunLoop::main().adoptCurrentThread();
    clock_->set(1000.0);
    RunLoop::main().setClock(clock_);
    ui::AlertView::resetAll();
    Application::shared().reset();
}

HeadlessHost::~HeadlessHost() {
    ui::AlertView::resetAll();
    Application::shared().reset();
    // Comes last, so that work still queued runs now and is not left for the next host.
    RunLoop::main().runPending();
}

void HeadlessHost::advance(double seconds) { RunLoop::main().advance(seconds); }

void HeadlessHost::runPending() { RunLoop::main().runPending(); }

ImageRef HeadlessHost::render() {
    runPending();
    ImageRef img = Image::create((int)ui::kScreenWidth, (int)ui::kScreenHeight);
    // Without an image nothing is drawn, so the dirty flag is left alone.
    if (!img) return img;
    gfx::Context ctx(img);
    Application::shared().render(ctx);
    Application::shared().clearNeedsDisplay();
    return img;
}

bool HeadlessHost::screenshot(const std::string& path) {
    ImageRef img = render();
    return img && img->writePng(path);
}

void HeadlessHost::tap(ui::Point p) {
    touchDown(p);
    advance(0.05);
    touchUp(p);
    runPending();
}

void HeadlessHost::touchDown(ui::Point p) {
    Application::shared().sendTouch(TouchPhase::Began, p);
    runPending();
}

void HeadlessHost::touchMove(ui::Point p) {
    Application::shared().sendTouch(TouchPhase::Moved, p);
    runPending();
}

void HeadlessHost::touchUp(ui::Point p) {
    Application::shared().sendTouch(TouchPhase::Ended, p);
    runPending();
}

void HeadlessHost::drag(ui::Point from, ui::Point to, double seconds, int steps, bool fling) {
    // At least one move, so the finger reaches `to` before it lifts.
    if (steps < 1) steps = 1;
    touchDown(from);
    for (int i = 1; i <= steps; ++i) {
        // Time passes before each move: 0.3 s in 10 steps is 0.03 s apiece, and from x = 0 to 100
        // the third move has f = 0.3 and lands at x = 30.
        advance(seconds / steps);
        double f = (double)i / steps;
        touchMove({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    if (!fling) advance(0.2);
    touchUp(to);
}

void HeadlessHost::type(const std::string& utf8) {
    Application::shared().insertText(utf8);
    runPending();
}

void HeadlessHost::pressKey(ui::Key k) {
    Application::shared().keyPressed(k);
    runPending();
}

}  // namespace kvn::host
