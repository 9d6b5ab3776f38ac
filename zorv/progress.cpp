#include "zorv/progress.h"

#include <utility>

namespace xc::zorv {

barra_de_progreso::barra_de_progreso(std::shared_ptr<platform::ProgressBar> bar)
    : barra(bar ? std::move(bar) : std::make_shared<platform::HeadlessProgressBar>()) {
  autocenter = true;
  controlbox = false;
  minbutton = false;
  maxbutton = false;
}

void barra_de_progreso::set_progress(double progress) { barra->setValue(progress == 0 ? 1 : progress); }

void barra_de_progreso::set_max(double maximum) { barra->setMax(maximum); }

void barra_de_progreso::set_title(std::string title) { caption = std::move(title); }

}  // namespace xc::zorv
