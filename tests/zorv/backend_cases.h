// The cases of the tree view and the progress form that every widget backend
// shares: one table, run by each backend's test program (headless here, Qt
// in zorv_qt) with the user's actions driven through the backend's own event
// handling.
//
// Include once in a test program, then instantiate both suites:
//   INSTANTIATE_TEST_SUITE_P(Name, TreeViewTest, testing::Values(backend), backendName);
//   INSTANTIATE_TEST_SUITE_P(Name, ProgressFormTest, testing::Values(backend), backendName);
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture.h"
#include "platform/settings.h"
#include "platform/widgets/backend.h"
#include "platform/widgets/images.h"
#include "platform/widgets/timer.h"
#include "platform/widgets/tree.h"
#include "platform/widgets/widget.h"
#include "print.h"
#include "zorv/progress.h"
#include "zorv/treeview.h"

namespace zorvcases {

using xc::platform::SharedImageList;
using xc::zorv::value;

// What the user does to a tree, as the backend's desktop takes it. Points
// are in pixels of the tree's window.
class TreeUser {
 public:
  virtual ~TreeUser() = default;
  // rowPoint gives a point inside the row of node `index` as shown now;
  // emptyPoint one inside the window below all rows.
  virtual std::pair<double, double> rowPoint(int index) = 0;
  virtual std::pair<double, double> emptyPoint() = 0;
  // click presses and releases mouse `button` (1 left, 2 right) at a point.
  virtual void click(int button, double x, double y) = 0;
  // typeKey types a digit.
  virtual void typeKey(char digit) = 0;
  // select moves the selection to a node with the arrow keys.
  virtual void select(int index) = 0;
  // doubleClick double-clicks empty space.
  virtual void doubleClick() = 0;
  // toggleCheck clicks the check box of a node (check boxes shown).
  virtual void toggleCheck(int index) = 0;
  // expandNode expands a node with children, collapseNode collapses an
  // expanded one, each with the mouse.
  virtual void expandNode(int index) = 0;
  virtual void collapseNode(int index) = 0;
  // drag presses on a node and drags it out of the tree, where it is dropped
  // nowhere; it gives the text the drag carried, none when no drag started.
  virtual std::optional<std::string> drag(int index) = 0;
  // dragOver and dragDrop bring a drag of `text` over the tree, drop it; each
  // gives whether the tree took it.
  virtual bool dragOver(std::string_view text, double x, double y) = 0;
  virtual bool dragDrop(std::string_view text, double x, double y) = 0;
  // tick lets one period of the timer elapse; it gives whether it ticked.
  virtual bool tick() = 0;
};

struct Backend {
  std::string name;
  // install makes the backend the one in force and gives what puts the
  // previous one back.
  std::function<std::function<void()>()> install;
  // images makes a shared image list of the backend holding `keys`.
  std::function<std::shared_ptr<SharedImageList>(const std::vector<std::string>& keys)> images;
  // user drives a tree widget and its timer, as the backend made them.
  std::function<std::unique_ptr<TreeUser>(std::shared_ptr<xc::platform::TreeViewWidget>,
                                          std::shared_ptr<xc::platform::Timer>)>
      user;
};

inline std::string backendName(const testing::TestParamInfo<Backend>& info) { return info.param.name; }
inline void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

// A backend in force while it lives.
class Installed {
 public:
  explicit Installed(const Backend& b) : restore_(b.install()) {}
  ~Installed() {
    if (restore_) restore_();
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  std::function<void()> restore_;
};

// A shared image list that records each overlay asked of it and hands the
// work to the backend's list.
class RecordingImages : public SharedImageList {
 public:
  struct Overlay {
    std::string name, base, overlay;
    friend bool operator==(const Overlay&, const Overlay&) = default;
  };
  explicit RecordingImages(std::shared_ptr<SharedImageList> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<xc::platform::ImageList> smallIcons() override { return inner_->smallIcons(); }
  void registerOverlay(std::string_view name, std::string_view base, std::string_view overlay) override {
    inner_->registerOverlay(name, base, overlay);
    overlays.push_back({std::string(name), std::string(base), std::string(overlay)});
  }
  std::vector<Overlay> overlays;

 private:
  std::shared_ptr<SharedImageList> inner_;
};

// A screen that records each hook it is given, with the field it reads.
class Screen : public xc::zorv::treeview {
 public:
  using treeview::treeview;
  std::vector<std::string> ran;
  std::function<void()> during;  // runs inside every hook (to fail in one)

  void nodeclick() override { record("nodeclick " + std::to_string(selected)); }
  void noderightclick() override { record("noderightclick " + std::to_string(selected)); }
  void nodedblclick() override { record("nodedblclick"); }
  void nodecheck() override { record("nodecheck " + std::to_string(lastclicked())); }
  void open() override { record("open " + std::to_string(expanded)); }
  void drop() override { record("drop " + std::to_string(dropnode) + " " + dropdata); }

 private:
  void record(std::string what) {
    ran.push_back(std::move(what));
    if (during) during();
  }
};

class TreeViewTest : public testing::TestWithParam<Backend> {
 protected:
  ~TreeViewTest() override { xc::platform::setSharedImageList(oldImages); }

  // add adds a node with the folder icon and its label as tag; gives its index.
  int add(int parent, const std::string& text) {
    value index = tv.add(parent, "", text, "folder", text);
    return index.isNumber() ? static_cast<int>(index.number()) : -1;
  }

  xc::platform::TreeNodes& nodes() { return tv.tree->nodes(); }

  // shape writes the subtree of a node as labels: "A(B,C(D))".
  std::string shape(int index) {
    auto node = nodes().item(index);
    std::string out = node->text();
    if (node->children() == 0) return out;
    out += "(";
    for (auto c = node->child(); c; c = c->next()) out += shape(c->index()) + (c->next() ? "," : "");
    return out + ")";
  }

  void clickRow(int button, int index) {
    auto [x, y] = user->rowPoint(index);
    user->click(button, x, y);
  }

  Installed installed{GetParam()};
  std::shared_ptr<RecordingImages> images =
      std::make_shared<RecordingImages>(GetParam().images({"folder", "lock", "doc", "none"}));
  std::shared_ptr<SharedImageList> oldImages = xc::platform::setSharedImageList(images);
  xctest::MessageCapture messages;
  Screen tv;  // with the backend's widget and timer
  std::unique_ptr<TreeUser> user = GetParam().user(tv.tree, tv.timer1);
};

TEST_P(TreeViewTest, ConstructionSetsTheWidget) {
  EXPECT_EQ(tv.tree->labeledit(), 1);
  EXPECT_EQ(tv.tree->imagelist(), images->smallIcons());
  EXPECT_EQ(tv.timer1->interval(), 0);
  EXPECT_EQ(tv.selected, 0);
  EXPECT_EQ(tv.lastclicked(), 0);
  EXPECT_EQ(tv.lastbutton, 1);
  EXPECT_EQ(tv.replications, 0);
  EXPECT_FALSE(tv.dndsource || tv.dnddest);
  EXPECT_EQ(tv.autocheck, 0);

  xc::platform::setSharedImageList(nullptr);
  xc::zorv::treeview without;
  ASSERT_NE(without.tree, nullptr);
  EXPECT_EQ(without.tree->imagelist(), nullptr);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, AddedNodesReadBackAndGoWithTheirSubtree) {
  int a = add(0, "A");
  int b = add(a, "B");
  struct Case {
    value bold;
    bool want;
  } cases[] = {{false, false}, {true, true}, {0, false}, {2, true}, {"", false}, {"x", true}};
  for (const auto& c : cases) {
    value index = tv.add(b, "ignored key", "leaf", "doc", 7, c.bold);
    ASSERT_TRUE(index.isNumber());
    EXPECT_EQ(nodes().item(static_cast<int>(index.number()))->bold(), c.want) << c.bold.display();
  }
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(tv.count(), 8);
  EXPECT_EQ(tv.listcount(), 8);
  EXPECT_EQ(tv.nparent(a), value(0));
  EXPECT_EQ(tv.nparent(b), value(1));
  EXPECT_EQ(tv.children(b), value(6));
  EXPECT_EQ(tv.firstchild(b), value(3));
  EXPECT_EQ(tv.extra(b), value("B"));
  EXPECT_EQ(tv.extra(3), value(7));
  EXPECT_EQ(tv.getnodetext(3), value("leaf"));
  EXPECT_EQ(tv.getnodeimage(3), value("doc"));
  EXPECT_EQ(tv.ischecked(3), value(false));
  EXPECT_EQ(tv.node(3).object().as<xc::platform::TreeNode>(), nodes().item(3));

  tv.setextra(3, 1.5);
  tv.setnodetext(3, "renamed \xe1");  // Latin-1 text
  EXPECT_EQ(tv.extra(3), value(1.5));
  EXPECT_EQ(nodes().item(3)->text(), "renamed \xe1");

  auto removed = nodes().item(b);
  auto after = nodes().item(8);
  tv.remove(b);  // with its subtree
  EXPECT_EQ(tv.count(), 1);
  EXPECT_EQ(removed->index(), 0);  // a removed node keeps no index and no links
  EXPECT_EQ(removed->parent(), nullptr);
  EXPECT_EQ(after->index(), 0);
  EXPECT_EQ(nodes().item(a)->children(), 0);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, NodesRenumberOnRemove) {
  int a = add(0, "A"), b = add(a, "B");
  add(0, "C");
  add(b, "D");
  add(a, "E");
  auto c = nodes().item(3), e = nodes().item(5);
  tv.remove(b);  // B with D
  EXPECT_EQ(tv.count(), 3);
  EXPECT_EQ(c->index(), 2);
  EXPECT_EQ(e->index(), 3);
  EXPECT_EQ(nodes().item(a)->child(), e);
  EXPECT_EQ(e->root(), nodes().item(a));
  EXPECT_EQ(c->root(), c);
  EXPECT_EQ(nodes().item(a)->next(), c);
}

TEST_P(TreeViewTest, ExtraOfNodeZeroIsEmptyTextWithoutTheWidget) {
  EXPECT_EQ(tv.extra(0), value(""));  // the tree is empty: node 0 is never looked up
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, AnOverlayIconIsRegisteredOnceAndAMissingOneShowsNone) {
  using Overlay = RecordingImages::Overlay;
  struct Case {
    std::string icon, image;
    std::vector<Overlay> overlays;
  } cases[] = {
      {"folder", "folder", {}},
      {"folder.lock", "folder.lock", {{"folder.lock", "folder", "lock"}}},
      {"folder.lock", "folder.lock", {{"folder.lock", "folder", "lock"}}},  // registered once
      {"padlock", "none", {{"folder.lock", "folder", "lock"}}},
  };
  for (const auto& c : cases) {
    value index = tv.add(0, "", "n", c.icon, "tag", true);
    ASSERT_TRUE(index.isNumber()) << c.icon;
    auto node = nodes().item(static_cast<int>(index.number()));
    EXPECT_EQ(node->image(), c.image) << c.icon;
    EXPECT_EQ(tv.extra(node->index()), value("tag"));  // add went on with the second node
    EXPECT_TRUE(node->bold());
    EXPECT_EQ(images->overlays, c.overlays) << c.icon;
  }
  EXPECT_TRUE(images->smallIcons()->contains("folder.lock"));
  EXPECT_EQ(tv.count(), 4);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, FailuresShowTheMessageBoxAndGoOn) {
  int a = add(0, "A");
  add(a, "B");
  const std::string missing = " -> there is no node 9 among the 2";
  struct Case {
    std::string operation;
    std::function<value()> call;
    std::string message;
  } cases[] = {
      {"node", [&] { return tv.node(9); }, missing},
      {"extra", [&] { return tv.extra(9); }, missing},
      {"getnodetext", [&] { return tv.getnodetext(9); }, missing},
      {"getnodeimage", [&] { return tv.getnodeimage(9); }, missing},
      {"nparent", [&] { return tv.nparent(9); }, missing},
      {"children", [&] { return tv.children(9); }, missing},
      {"firstchild", [&] { return tv.firstchild(2); }, " -> node 2 has no child"},
      {"ischecked", [&] { return tv.ischecked(9); }, missing},
  };
  for (const auto& c : cases) {
    messages.clear();
    EXPECT_EQ(c.call(), value(true)) << c.operation;
    EXPECT_EQ(messages.boxes, std::vector<std::string>{"zorv.treeview." + c.operation + c.message});
  }

  // A failed step is followed by the next ones, each failing on its own.
  messages.clear();
  EXPECT_EQ(tv.add(9, "", "x", "folder"), value(true));
  EXPECT_EQ(messages.boxes,
            (std::vector<std::string>{"zorv.treeview.add" + missing, "zorv.treeview.add -> there is no node to work on",
                                      "zorv.treeview.add -> there is no node to work on"}));
  messages.clear();
  tv.expand(9);
  tv.goto_(9);
  tv.remove(9);
  EXPECT_EQ(messages.boxes, (std::vector<std::string>{"zorv.treeview.expand" + missing, "zorv.treeview.goto" + missing,
                                                      "zorv.treeview.remove" + missing}));
  EXPECT_EQ(tv.count(), 2);

  // A failing hook is reported under its own name; the event goes on.
  messages.clear();
  tv.during = [] { throw std::runtime_error("boom"); };
  clickRow(1, a);
  EXPECT_EQ(messages.boxes, std::vector<std::string>{"zorv.treeview.nodeclick -> boom"});
  EXPECT_EQ(tv.selected, a);
}

TEST_P(TreeViewTest, ReplicateCopiesChildrenInOrder) {
  // Children added out of order: A(B(D(G),F),C(E)), then X.
  int a = add(0, "A");
  int b = add(a, "B");
  int c = add(a, "C");
  int d = add(b, "D");
  add(c, "E");
  add(b, "F");
  add(d, "G");
  int x = add(0, "X");
  nodes().item(b)->setBold(true);
  tv.check(c, true);

  EXPECT_EQ(tv.replicate(a, x, "S"), value(9));
  EXPECT_EQ(shape(x), "X(A(B(D(G),F),C(E)))");
  // The copies are added in the walk's order: children of each node taken
  // from the top of the work stack.
  std::vector<std::string> labels, tags;
  for (int i = 9; i <= 15; ++i) {
    labels.push_back(nodes().item(i)->text());
    tags.push_back(tv.extra(i).display());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "C", "E", "D", "F", "G"}));
  EXPECT_EQ(tags, labels);
  EXPECT_FALSE(nodes().item(10)->bold());     // the copy of B
  EXPECT_FALSE(nodes().item(11)->checked());  // the copy of C

  EXPECT_EQ(tv.replicate(a, x, "S"), value(16));
  EXPECT_EQ(tv.replications, 2);
  EXPECT_EQ(tv.children(x), value(2));
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, ReplicateCopiesTheRootItselfOnlyWithFlagS) {
  struct Case {
    std::string flag;
    int destination;
    std::string want;  // the shape of the destination, or of a top-level copy
    bool topLevel;
  } cases[] = {
      {"S", 5, "X(A(B,C(D)))", false}, {"s", 5, "X(B,C(D))", false}, {"N", 5, "X(B,C(D))", false},
      {"", 5, "X(B,C(D))", false},     {"S", 0, "A(B,C(D))", true},
  };
  for (const auto& c : cases) {
    tv.clear();
    int a = add(0, "A");
    add(a, "B");
    add(add(a, "C"), "D");
    int x = add(0, "X");
    ASSERT_EQ(x, 5);
    value result = tv.replicate(a, c.destination, c.flag);
    ASSERT_TRUE(result.isNumber()) << c.flag;
    int under = static_cast<int>(result.number());
    if (c.flag == "S")
      EXPECT_EQ(tv.nparent(under), value(c.destination));  // the result is the root's copy
    else
      EXPECT_EQ(under, c.destination) << c.flag;
    EXPECT_EQ(shape(c.topLevel ? under : x), c.want) << c.flag;
  }
  EXPECT_EQ(tv.replications, 1);  // clear set it back to 0 each time
}

TEST_P(TreeViewTest, ReplicateIntoItsOwnSubtreeEnds) {
  int a = add(0, "A");
  int b = add(a, "B");
  add(b, "C");
  EXPECT_EQ(tv.replicate(a, b, "S"), value(4));
  EXPECT_EQ(shape(a), "A(B(C,A(B(C))))");
  EXPECT_EQ(tv.replicate(b, b, "N"), value(b));
  EXPECT_EQ(shape(b), "B(C,A(B(C)),C,A(B(C)))");
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, ClearResetsCounters) {
  int a = add(0, "A");
  tv.replicate(a, 0, "S");
  clickRow(1, a);
  tv.clear();
  EXPECT_EQ(tv.count(), 0);
  EXPECT_EQ(tv.selected, 0);
  EXPECT_EQ(tv.replications, 0);
  EXPECT_EQ(tv.lastclicked(), 0);  // its node is gone
}

TEST_P(TreeViewTest, CheckStatesPropagateDownAndUpAsAsked) {
  // A(B(C(D,E)),S): C is three levels deep.
  tv.checkboxes(1);
  int a = add(0, "A"), b = add(a, "B"), c = add(b, "C");
  add(c, "D");
  add(c, "E");
  add(a, "S");
  struct Case {
    bool start, checked;
    value down, up;
    std::string want;  // check states of A, B, C, D, E, S
  } cases[] = {
      {true, false, true, true, "000001"},   {false, true, true, true, "001110"},  {true, true, true, true, "111111"},
      {true, false, false, true, "000111"},  {true, false, true, false, "110001"}, {true, false, "", 0, "110111"},
      {false, true, false, false, "001000"},
  };
  for (const auto& k : cases) {
    for (int i = 1; i <= 6; ++i) nodes().item(i)->setChecked(k.start);
    tv.check(c, k.checked, k.down, k.up);
    std::string got;
    for (int i = 1; i <= 6; ++i) got += tv.ischecked(i).boolean() ? '1' : '0';
    EXPECT_EQ(got, k.want) << k.start << k.checked << k.down.display() << k.up.display();
  }
  EXPECT_TRUE(tv.ran.empty());  // the program's checks raise no check event
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, AUserCheckPropagatesOnlyWithAutocheckBeforeTheHook) {
  tv.checkboxes(1);
  int a = add(0, "A"), b = add(a, "B");
  add(b, "C");
  tv.expand(a);
  tv.expand(b);
  std::string statesAtHook;
  tv.during = [&] {
    for (int i = 1; i <= 3; ++i) statesAtHook += tv.ischecked(i).boolean() ? '1' : '0';
  };
  user->toggleCheck(b);  // autocheck 0: that node alone
  EXPECT_EQ(statesAtHook, "010");
  EXPECT_EQ(tv.ran, std::vector<std::string>{"nodecheck 2"});

  for (int i = 1; i <= 3; ++i) nodes().item(i)->setChecked(true);
  tv.autocheck = 1;
  statesAtHook.clear();
  user->toggleCheck(b);  // cleared: down to C and up to A, before the hook
  EXPECT_EQ(statesAtHook, "000");
  statesAtHook.clear();
  user->toggleCheck(b);  // checked: down only
  EXPECT_EQ(statesAtHook, "011");
  EXPECT_EQ(tv.lastclick, nodes().item(b));
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"nodecheck 2", "nodecheck 2", "nodecheck 2"}));
}

TEST_P(TreeViewTest, ClicksAndKeysRaiseTheirEventsWithTheButton) {
  int a = add(0, "A");
  int b = add(0, "B");
  std::vector<int> keys;
  tv.parentkeypress = [&](int code) { keys.push_back(code); };

  clickRow(1, b);
  clickRow(2, a);
  user->typeKey('7');  // a key press sets the button back to left
  user->select(b);
  user->doubleClick();
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"nodeclick 2", "noderightclick 1", "nodeclick 2", "nodedblclick"}));
  EXPECT_EQ(keys, std::vector<int>{'7'});
  EXPECT_EQ(tv.tree->drophighlight(), nodes().item(b));

  // A press on empty space hits no node.
  auto [ex, ey] = user->emptyPoint();
  user->click(1, ex, ey);
  EXPECT_EQ(tv.lastclick, nullptr);
  EXPECT_EQ(tv.lastclicked(), 0);

  // The press is converted with the display's resolution.
  auto& settings = xc::platform::settings();
  settings.pixelsPerInchX = settings.pixelsPerInchY = 144;
  auto [x, y] = user->rowPoint(b);
  user->click(2, x, y);
  settings.pixelsPerInchX = settings.pixelsPerInchY = 96;
  EXPECT_EQ(tv.lastclicked(), b);
  EXPECT_EQ(tv.lastbutton, 2);
}

TEST_P(TreeViewTest, UserExpandingAndCollapsingRaiseEventsAndTheProgramsDoNot) {
  int a = add(0, "A");
  int b = add(a, "B");
  add(b, "C");
  user->expandNode(a);
  EXPECT_EQ(tv.ran, std::vector<std::string>{"open 1"});

  tv.ran.clear();
  clickRow(1, a);
  user->collapseNode(a);  // the selected node itself: clicked again
  user->expandNode(a);
  user->expandNode(b);
  clickRow(1, b);
  user->collapseNode(b);  // B, just clicked, is the selected node
  user->expandNode(b);
  user->select(a);
  user->collapseNode(b);  // another node than the selected one: nothing
  clickRow(1, b);
  user->collapseNode(a);  // the widget moves the selection up to A
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"nodeclick 1", "nodeclick 1", "open 1", "open 2", "nodeclick 2",
                                              "nodeclick 2", "open 2", "nodeclick 1", "nodeclick 2", "nodeclick 1"}));
  tv.collapse(a);
  EXPECT_FALSE(nodes().item(a)->expanded());
  tv.goto_(b);
  EXPECT_TRUE(nodes().item(a)->expanded());
  EXPECT_EQ(tv.ran.size(), 10u);  // the program's expanding raises no event
}

TEST_P(TreeViewTest, DragsCarryTheTagAndDropsReportTheNodeOnlyWhenEnabled) {
  int a = add(0, "A");
  int b = add(0, "B");
  tv.setdragdrop(true, 1);
  EXPECT_EQ(tv.tree->oledragmode(), 1);
  EXPECT_EQ(tv.tree->oledropmode(), 1);

  // The drag carries the tag of the node pressed; its end stops the timer
  // and highlights the selected node again.
  user->select(a);
  tv.timer1->setInterval(50);
  EXPECT_EQ(user->drag(b), "B");
  EXPECT_EQ(tv.timer1->interval(), 0);
  EXPECT_EQ(tv.tree->drophighlight(), tv.tree->selecteditem());

  user->select(a);
  tv.ran.clear();
  auto [bx, by] = user->rowPoint(b);
  auto [ex, ey] = user->emptyPoint();
  struct Case {
    double x, y;
    int dropnode;
    int highlight;
  } cases[] = {{bx, by, b, b}, {ex, ey, 0, a}, {-1, by, 0, a}};  // a node, below the rows, outside
  for (const auto& c : cases) {
    tv.timer1->setInterval(50);
    ASSERT_TRUE(user->dragOver("payload", c.x, c.y));
    EXPECT_EQ(tv.tree->drophighlight(), nodes().item(c.highlight));
    ASSERT_TRUE(user->dragDrop("payload", c.x, c.y));
    EXPECT_EQ(tv.dropnode, c.dropnode);
    EXPECT_EQ(tv.tree->drophighlight(), nodes().item(c.highlight));
    EXPECT_EQ(tv.timer1->interval(), 0);
  }
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"drop 2 payload", "drop 0 payload", "drop 0 payload"}));

  // Not a drop target: a drop the widget still reports does nothing.
  tv.setdragdrop(true, false);
  EXPECT_EQ(tv.tree->oledropmode(), 0);
  EXPECT_FALSE(user->dragDrop("payload", bx, by));
  tv.tree->setOledropmode(1);
  tv.ran.clear();
  tv.dropnode = 7;
  EXPECT_TRUE(user->dragDrop("other", bx, by));
  EXPECT_TRUE(user->dragOver("other", bx, by));
  EXPECT_TRUE(tv.ran.empty());
  EXPECT_EQ(tv.dropnode, 7);
  EXPECT_EQ(tv.tree->drophighlight(), nodes().item(a));

  // Not a drag source: no drag starts.
  tv.setdragdrop(false, false);
  EXPECT_EQ(user->drag(a), std::nullopt);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_P(TreeViewTest, EachTimerTickScrollsTheTreeUpOrDown) {
  xc::platform::WindowMessageRecorder recorder;
  EXPECT_FALSE(user->tick());  // stopped at construction
  tv.timer1->setInterval(100);
  tv.scrolldir = -1;
  EXPECT_TRUE(user->tick());
  tv.scrolldir = 1;
  user->tick();
  tv.scrolldir = 0;
  user->tick();
  using M = xc::platform::WindowMessage;
  auto window = tv.tree->hwnd();
  EXPECT_EQ(recorder.sent, (std::vector<M>{{window, 277, 0, 0}, {window, 277, 1, 0}, {window, 277, 1, 0}}));
}

TEST_P(TreeViewTest, CheckboxesShowOnlyForOneAndTheSizeReachesTheWidget) {
  struct Case {
    int written;
    bool shown;
  } cases[] = {{1, true}, {2, false}, {1, true}, {0, false}, {-1, false}};
  for (const auto& c : cases) {
    tv.checkboxes(c.written);
    EXPECT_EQ(tv.checkboxes(), c.shown) << c.written;
  }
  tv.width(320);
  tv.height(240);
  EXPECT_EQ(tv.width(), 320);
  EXPECT_EQ(tv.tree->width(), 320);
  EXPECT_EQ(tv.height(), 240);
  EXPECT_EQ(tv.tree->height(), 240);
  EXPECT_TRUE(tv.initlevel(0));
}

// ---- the progress form

class ProgressFormTest : public testing::TestWithParam<Backend> {
 protected:
  Installed installed{GetParam()};
};

TEST_P(ProgressFormTest, LooksAndShowsProgress) {
  xc::zorv::barra_de_progreso form;  // in a window of the backend
  ASSERT_NE(form.window, nullptr);
  EXPECT_EQ(form.caption(), "Form1");
  EXPECT_TRUE(form.autocenter());
  EXPECT_EQ(form.titlebar(),
            (xc::platform::TitleBar{.shown = true, .controlbox = false, .minbutton = false, .maxbutton = false}));
  form.set_max(300);
  struct Case {
    double progress, shown;
  } cases[] = {{0, 1}, {5, 5}, {1, 1}, {250, 250}};
  for (const auto& c : cases) {
    form.set_progress(c.progress);
    EXPECT_EQ(form.barra->value(), c.shown) << c.progress;
  }
  form.set_title("Enviando CFE n\xba 3");
  EXPECT_EQ(form.barra->max(), 300);
  EXPECT_EQ(form.caption(), "Enviando CFE n\xba 3");
  EXPECT_FALSE(form.visible());
  form.show();
  EXPECT_TRUE(form.visible());
  form.hide();
  EXPECT_FALSE(form.visible());
}

}  // namespace zorvcases
