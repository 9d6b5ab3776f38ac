#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/widgets/progress.h"
#include "platform/widgets/timer.h"
#include "platform/widgets/window.h"

namespace xc::platform {

struct HeadlessWindow::State {
  std::string caption;
  bool autocenter = false;
  TitleBar titlebar;
  bool visible = false;
  WindowHandle hwnd = newWindowHandle();
};

HeadlessWindow::HeadlessWindow() : state_(std::make_unique<State>()) {}
HeadlessWindow::~HeadlessWindow() = default;
std::string HeadlessWindow::caption() const { return state_->caption; }
void HeadlessWindow::setCaption(std::string_view text) { state_->caption = text; }
bool HeadlessWindow::autocenter() const { return state_->autocenter; }
void HeadlessWindow::setAutocenter(bool centred) { state_->autocenter = centred; }
TitleBar HeadlessWindow::titlebar() const { return state_->titlebar; }
void HeadlessWindow::setTitlebar(const TitleBar& bar) { state_->titlebar = bar; }
void HeadlessWindow::show() { state_->visible = true; }
void HeadlessWindow::hide() { state_->visible = false; }
bool HeadlessWindow::visible() const { return state_->visible; }
std::shared_ptr<ProgressBar> HeadlessWindow::addProgressBar() { return std::make_shared<HeadlessProgressBar>(); }
WindowHandle HeadlessWindow::hwnd() const { return state_->hwnd; }

struct HeadlessProgressBar::State {
  double value = 0, min = 0, max = 100;
};

HeadlessProgressBar::HeadlessProgressBar() : state_(std::make_unique<State>()) {}
HeadlessProgressBar::~HeadlessProgressBar() = default;
double HeadlessProgressBar::value() const { return state_->value; }
void HeadlessProgressBar::setValue(double v) { state_->value = v; }
double HeadlessProgressBar::min() const { return state_->min; }
void HeadlessProgressBar::setMin(double v) { state_->min = v; }
double HeadlessProgressBar::max() const { return state_->max; }
void HeadlessProgressBar::setMax(double v) { state_->max = v; }

struct HeadlessTimer::State {
  int interval = 0;
  std::function<void()> handler;
};

HeadlessTimer::HeadlessTimer() : state_(std::make_unique<State>()) {}
HeadlessTimer::~HeadlessTimer() = default;
int HeadlessTimer::interval() const { return state_->interval; }
void HeadlessTimer::setInterval(int milliseconds) { state_->interval = milliseconds; }
void HeadlessTimer::onTick(std::function<void()> handler) { state_->handler = std::move(handler); }

bool HeadlessTimer::tick() {
  if (state_->interval <= 0 || !state_->handler) return false;
  state_->handler();
  return true;
}

}  // namespace xc::platform
