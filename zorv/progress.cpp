#include "zorv/progress.h"

#include <utility>

namespace xc::zorv {

barra_de_progreso::barra_de_progreso(std::shared_ptr<platform::ProgressBar> bar, std::shared_ptr<platform::Window> w)
    : form(std::move(w)) {
  if (!bar) bar = window ? window->addProgressBar() : std::make_shared<platform::HeadlessProgressBar>();
  barra = std::move(bar);
  autocenter(true);
  titlebar({.shown = true, .controlbox = false, .minbutton = false, .maxbutton = false});
}

void barra_de_progreso::set_progress(double progress) { barra->setValue(progress == 0 ? 1 : progress); }

void barra_de_progreso::set_max(double maximum) { barra->setMax(maximum); }

void barra_de_progreso::set_title(std::string title) { caption(title); }

}  // namespace xc::zorv
