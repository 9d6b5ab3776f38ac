// The progress form and what every form offers.
#include <gtest/gtest.h>

#include <memory>

#include "platform/widget_progress.h"
#include "print.h"
#include "zorv/progress.h"

namespace {

using xc::zorv::value;

TEST(ProgressForm, LooksAndShowsProgress) {
  auto bar = std::make_shared<xc::platform::HeadlessProgressBar>();
  xc::zorv::barra_de_progreso form(bar);
  EXPECT_EQ(form.caption, "Form1");
  EXPECT_TRUE(form.autocenter && form.titlebar);
  EXPECT_FALSE(form.controlbox || form.minbutton || form.maxbutton);

  struct Case {
    double progress, shown;
  } cases[] = {{0, 1}, {5, 5}, {1, 1}, {250, 250}};
  for (const auto& c : cases) {
    form.set_progress(c.progress);
    EXPECT_EQ(bar->value(), c.shown) << c.progress;
  }
  form.set_max(300);
  form.set_title("Enviando CFE");
  EXPECT_EQ(bar->max(), 300);
  EXPECT_EQ(form.caption, "Enviando CFE");
}

TEST(Form, OneActionCodeForAllForms) {
  struct Screen : xc::zorv::form {
    int performed = 0;
    void actionPerformed() override { ++performed; }
  } first;
  xc::zorv::barra_de_progreso second;
  first.setAction(7);
  EXPECT_EQ(second.getAction(), value(7));
  second.setAction("baja");
  EXPECT_EQ(first.getAction(), value("baja"));
  first.actionPerformed();
  second.actionPerformed();  // the empty hook
  EXPECT_EQ(first.performed, 1);
}

}  // namespace
