// The tree view: operations by index, subtree copy, check propagation, the
// widget's events turned into the owner's hooks, drag and drop, auto-scroll,
// and failures shown in the message box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture.h"
#include "platform/settings.h"
#include "platform/widget.h"
#include "platform/widget_images.h"
#include "platform/widget_timer.h"
#include "platform/widget_tree.h"
#include "print.h"
#include "zorv/treeview.h"

namespace {

using xc::platform::HeadlessSharedImageList;
using xc::platform::HeadlessTimer;
using xc::platform::HeadlessTreeView;
using xc::zorv::value;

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

class TreeViewTest : public testing::Test {
 protected:
  ~TreeViewTest() override { xc::platform::setSharedImageList(oldImages); }

  // add adds a node with the folder icon and its label as tag; gives its index.
  int add(int parent, const std::string& text) {
    value index = tv.add(parent, "", text, "folder", text);
    return index.isNumber() ? static_cast<int>(index.number()) : -1;
  }

  // shape writes the subtree of a node as labels: "A(B,C(D))".
  std::string shape(int index) {
    auto node = widget->nodes().item(index);
    std::string out = node->text();
    if (node->children() == 0) return out;
    out += "(";
    for (auto c = node->child(); c; c = c->next()) out += shape(c->index()) + (c->next() ? "," : "");
    return out + ")";
  }

  void clickRow(int button, int index) {
    auto [x, y] = widget->rowPoint(index);
    widget->click(button, x, y);
  }

  std::shared_ptr<HeadlessSharedImageList> images =
      std::make_shared<HeadlessSharedImageList>(std::vector<std::string>{"folder", "lock", "doc", "none"});
  std::shared_ptr<xc::platform::SharedImageList> oldImages = xc::platform::setSharedImageList(images);
  std::shared_ptr<HeadlessTreeView> widget = std::make_shared<HeadlessTreeView>();
  std::shared_ptr<HeadlessTimer> timer = std::make_shared<HeadlessTimer>();
  xctest::MessageCapture messages;
  Screen tv{widget, timer};
};

TEST_F(TreeViewTest, ConstructionSetsTheWidget) {
  EXPECT_EQ(widget->labeledit(), 1);
  EXPECT_EQ(widget->imagelist(), images->smallIcons());
  EXPECT_EQ(timer->interval(), 0);
  EXPECT_EQ(tv.selected, 0);
  EXPECT_EQ(tv.lastclicked(), 0);
  EXPECT_EQ(tv.lastbutton, 1);
  EXPECT_EQ(tv.replications, 0);
  EXPECT_FALSE(tv.dndsource || tv.dnddest);
  EXPECT_EQ(tv.autocheck, 0);

  xc::platform::setSharedImageList(nullptr);
  auto bare = std::make_shared<HeadlessTreeView>();
  xc::zorv::treeview without(bare);
  EXPECT_EQ(bare->imagelist(), nullptr);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, AddAndReadNodes) {
  int a = add(0, "A");
  int b = add(a, "B");
  struct Case {
    value bold;
    bool want;
  } cases[] = {{false, false}, {true, true}, {0, false}, {2, true}, {"", false}, {"x", true}};
  for (const auto& c : cases) {
    value index = tv.add(b, "ignored key", "leaf", "doc", 7, c.bold);
    ASSERT_TRUE(index.isNumber());
    EXPECT_EQ(widget->nodes().item(static_cast<int>(index.number()))->bold(), c.want) << c.bold.display();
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
  EXPECT_EQ(tv.node(3).object().as<xc::platform::TreeNode>(), widget->nodes().item(3));

  tv.setextra(3, 1.5);
  tv.setnodetext(3, "renamed");
  EXPECT_EQ(tv.extra(3), value(1.5));
  EXPECT_EQ(widget->nodes().item(3)->text(), "renamed");

  tv.remove(b);  // with its subtree
  EXPECT_EQ(tv.count(), 1);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, ExtraOfNodeZeroIsEmptyTextWithoutTheWidget) {
  EXPECT_EQ(tv.extra(0), value(""));  // the tree is empty: node 0 is never looked up
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, MissingImages) {
  struct Case {
    std::string icon, image;
    std::vector<HeadlessSharedImageList::Overlay> overlays;
  } cases[] = {
      {"folder", "folder", {}},
      {"folder.lock", "folder.lock", {{"folder.lock", "folder", "lock"}}},
      {"folder.lock", "folder.lock", {{"folder.lock", "folder", "lock"}}},  // registered once
      {"padlock", "none", {{"folder.lock", "folder", "lock"}}},
  };
  for (const auto& c : cases) {
    value index = tv.add(0, "", "n", c.icon, "tag", true);
    ASSERT_TRUE(index.isNumber()) << c.icon;
    auto node = widget->nodes().item(static_cast<int>(index.number()));
    EXPECT_EQ(node->image(), c.image) << c.icon;
    EXPECT_EQ(tv.extra(node->index()), value("tag"));  // add went on with the second node
    EXPECT_TRUE(node->bold());
    EXPECT_EQ(images->overlays(), c.overlays) << c.icon;
  }
  EXPECT_EQ(tv.count(), 4);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, FailuresShowTheMessageBoxAndGoOn) {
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
  EXPECT_EQ(messages.boxes, (std::vector<std::string>{"zorv.treeview.add" + missing,
                                                      "zorv.treeview.add -> there is no node to work on",
                                                      "zorv.treeview.add -> there is no node to work on"}));
  messages.clear();
  tv.expand(9);
  tv.goto_(9);
  tv.remove(9);
  EXPECT_EQ(messages.boxes, (std::vector<std::string>{"zorv.treeview.expand" + missing,
                                                      "zorv.treeview.goto" + missing,
                                                      "zorv.treeview.remove" + missing}));
  EXPECT_EQ(tv.count(), 2);

  // A failing hook is reported under its own name; the event goes on.
  messages.clear();
  tv.during = [] { throw std::runtime_error("boom"); };
  clickRow(1, a);
  EXPECT_EQ(messages.boxes, std::vector<std::string>{"zorv.treeview.nodeclick -> boom"});
  EXPECT_EQ(tv.selected, a);
}

TEST_F(TreeViewTest, ReplicateCopiesChildrenInOrder) {
  // Children added out of order: A(B(D(G),F),C(E)), then X.
  int a = add(0, "A");
  int b = add(a, "B");
  int c = add(a, "C");
  int d = add(b, "D");
  add(c, "E");
  add(b, "F");
  add(d, "G");
  int x = add(0, "X");
  widget->nodes().item(b)->setBold(true);
  tv.check(c, true);

  EXPECT_EQ(tv.replicate(a, x, "S"), value(9));
  EXPECT_EQ(shape(x), "X(A(B(D(G),F),C(E)))");
  // The copies are added in the walk's order: children of each node taken
  // from the top of the work stack.
  std::vector<std::string> labels, tags;
  for (int i = 9; i <= 15; ++i) {
    labels.push_back(widget->nodes().item(i)->text());
    tags.push_back(tv.extra(i).display());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "C", "E", "D", "F", "G"}));
  EXPECT_EQ(tags, labels);
  EXPECT_FALSE(widget->nodes().item(10)->bold());    // the copy of B
  EXPECT_FALSE(widget->nodes().item(11)->checked());  // the copy of C

  EXPECT_EQ(tv.replicate(a, x, "S"), value(16));
  EXPECT_EQ(tv.replications, 2);
  EXPECT_EQ(tv.children(x), value(2));
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, ReplicateRootFlag) {
  struct Case {
    std::string flag;
    int destination;
    std::string want;  // the shape of the destination, or of a top-level copy
    bool topLevel;
  } cases[] = {
      {"S", 5, "X(A(B,C(D)))", false}, {"s", 5, "X(B,C(D))", false},
      {"N", 5, "X(B,C(D))", false},    {"", 5, "X(B,C(D))", false},
      {"S", 0, "A(B,C(D))", true},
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

TEST_F(TreeViewTest, ReplicateIntoItsOwnSubtreeEnds) {
  int a = add(0, "A");
  int b = add(a, "B");
  add(b, "C");
  EXPECT_EQ(tv.replicate(a, b, "S"), value(4));
  EXPECT_EQ(shape(a), "A(B(C,A(B(C))))");
  EXPECT_EQ(tv.replicate(b, b, "N"), value(b));
  EXPECT_EQ(shape(b), "B(C,A(B(C)),C,A(B(C)))");
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, ClearResetsCounters) {
  int a = add(0, "A");
  tv.replicate(a, 0, "S");
  clickRow(1, a);
  tv.clear();
  EXPECT_EQ(tv.count(), 0);
  EXPECT_EQ(tv.selected, 0);
  EXPECT_EQ(tv.replications, 0);
  EXPECT_EQ(tv.lastclicked(), 0);  // its node is gone
}

TEST_F(TreeViewTest, CheckPropagation) {
  // A(B(C(D,E)),S): C is three levels deep.
  int a = add(0, "A"), b = add(a, "B"), c = add(b, "C");
  add(c, "D");
  add(c, "E");
  add(a, "S");
  struct Case {
    bool start, checked;
    value down, up;
    std::string want;  // check states of A, B, C, D, E, S
  } cases[] = {
      {true, false, true, true, "000001"},   {false, true, true, true, "001110"},
      {true, true, true, true, "111111"},    {true, false, false, true, "000111"},
      {true, false, true, false, "110001"},  {true, false, "", 0, "110111"},
      {false, true, false, false, "001000"},
  };
  for (const auto& k : cases) {
    for (int i = 1; i <= 6; ++i) widget->nodes().item(i)->setChecked(k.start);
    tv.check(c, k.checked, k.down, k.up);
    std::string got;
    for (int i = 1; i <= 6; ++i) got += tv.ischecked(i).boolean() ? '1' : '0';
    EXPECT_EQ(got, k.want) << k.start << k.checked << k.down.display() << k.up.display();
  }
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, UserCheckAndAutocheck) {
  int a = add(0, "A"), b = add(a, "B");
  add(b, "C");
  std::string statesAtHook;
  tv.during = [&] {
    for (int i = 1; i <= 3; ++i) statesAtHook += tv.ischecked(i).boolean() ? '1' : '0';
  };
  widget->toggleCheck(b);  // autocheck 0: that node alone
  EXPECT_EQ(statesAtHook, "010");
  EXPECT_EQ(tv.ran, std::vector<std::string>{"nodecheck 2"});

  for (int i = 1; i <= 3; ++i) widget->nodes().item(i)->setChecked(true);
  tv.autocheck = 1;
  statesAtHook.clear();
  widget->toggleCheck(b);  // cleared: down to C and up to A, before the hook
  EXPECT_EQ(statesAtHook, "000");
  statesAtHook.clear();
  widget->toggleCheck(b);  // checked: down only
  EXPECT_EQ(statesAtHook, "011");
  EXPECT_EQ(tv.lastclick, widget->nodes().item(b));
}

TEST_F(TreeViewTest, ClicksAndKeys) {
  int a = add(0, "A");
  int b = add(0, "B");
  std::vector<int> keys;
  tv.parentkeypress = [&](int code) { keys.push_back(code); };

  clickRow(1, b);
  clickRow(2, a);
  widget->typeKey(40);  // a key press sets the button back to left
  widget->select(b);
  widget->doubleClick();
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"nodeclick 2", "noderightclick 1", "nodeclick 2", "nodedblclick"}));
  EXPECT_EQ(keys, std::vector<int>{40});
  EXPECT_EQ(widget->drophighlight(), widget->nodes().item(b));

  // A press on empty space hits no node.
  widget->press(1, 0, 10, 500);
  EXPECT_EQ(tv.lastclick, nullptr);
  EXPECT_EQ(tv.lastclicked(), 0);

  // The press is converted with the display's resolution.
  auto& settings = xc::platform::settings();
  settings.pixelsPerInchX = settings.pixelsPerInchY = 144;
  auto [x, y] = widget->rowPoint(b);
  widget->press(2, 0, x, y);
  settings.pixelsPerInchX = settings.pixelsPerInchY = 96;
  EXPECT_EQ(tv.lastclicked(), b);
  EXPECT_EQ(tv.lastbutton, 2);
}

TEST_F(TreeViewTest, ExpandAndCollapse) {
  int a = add(0, "A");
  int b = add(a, "B");
  widget->expandNode(a);
  EXPECT_EQ(tv.ran, std::vector<std::string>{"open 1"});

  tv.ran.clear();
  clickRow(1, a);
  widget->collapseNode(a);  // the selected node itself: clicked again
  widget->expandNode(a);
  clickRow(1, b);
  widget->collapseNode(b);  // B, just clicked, is the selected node
  widget->select(a);
  widget->collapseNode(b);  // another node than the selected one: nothing
  clickRow(1, b);
  widget->collapseNode(a);  // the widget moves the selection up to A
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"nodeclick 1", "nodeclick 1", "open 1", "nodeclick 2", "nodeclick 2",
                                              "nodeclick 1", "nodeclick 2", "nodeclick 1"}));
  tv.collapse(a);
  EXPECT_FALSE(widget->nodes().item(a)->expanded());
  tv.goto_(b);
  EXPECT_TRUE(widget->nodes().item(a)->expanded());
}

TEST_F(TreeViewTest, DragAndDrop) {
  int a = add(0, "A");
  int b = add(0, "B");
  tv.setdragdrop(true, 1);
  EXPECT_EQ(widget->oledragmode(), 1);
  EXPECT_EQ(widget->oledropmode(), 1);

  // The drag carries the tag of the node pressed, or nothing.
  EXPECT_EQ(widget->startDrag(), "");
  auto [ax, ay] = widget->rowPoint(a);
  widget->press(1, 0, ax, ay);
  EXPECT_EQ(widget->startDrag(), "A");

  widget->select(a);
  tv.ran.clear();
  auto [bx, by] = widget->rowPoint(b);
  struct Case {
    double x, y;
    int dropnode;
    int highlight;
  } cases[] = {{bx, by, b, b}, {bx, 100, 0, a}, {-1, by, 0, a}};  // a node, below the rows, outside
  for (const auto& c : cases) {
    timer->setInterval(50);
    ASSERT_TRUE(widget->dragOver("payload", c.x, c.y));
    EXPECT_EQ(widget->drophighlight(), widget->nodes().item(c.highlight));
    ASSERT_TRUE(widget->dragDrop("payload", c.x, c.y));
    EXPECT_EQ(tv.dropnode, c.dropnode);
    EXPECT_EQ(widget->drophighlight(), widget->nodes().item(c.highlight));
    EXPECT_EQ(timer->interval(), 0);
  }
  EXPECT_EQ(tv.ran, (std::vector<std::string>{"drop 2 payload", "drop 0 payload", "drop 0 payload"}));

  timer->setInterval(50);
  widget->completeDrag(1);
  EXPECT_EQ(widget->drophighlight(), widget->nodes().item(a));
  EXPECT_EQ(timer->interval(), 0);

  // Not a drop target: a drop the widget still reports does nothing.
  tv.setdragdrop(true, false);
  EXPECT_EQ(widget->oledropmode(), 0);
  EXPECT_FALSE(widget->dragDrop("payload", bx, by));
  widget->setOledropmode(1);
  tv.ran.clear();
  tv.dropnode = 7;
  EXPECT_TRUE(widget->dragDrop("other", bx, by));
  EXPECT_TRUE(widget->dragOver("other", bx, by));
  EXPECT_TRUE(tv.ran.empty());
  EXPECT_EQ(tv.dropnode, 7);
  EXPECT_EQ(widget->drophighlight(), widget->nodes().item(a));
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(TreeViewTest, AutoScrollOnTimerTicks) {
  xc::platform::WindowMessageRecorder recorder;
  EXPECT_FALSE(timer->tick());  // stopped at construction
  timer->setInterval(100);
  tv.scrolldir = -1;
  timer->tick();
  tv.scrolldir = 1;
  timer->tick();
  tv.scrolldir = 0;
  timer->tick();
  using M = xc::platform::WindowMessage;
  EXPECT_EQ(recorder.sent, (std::vector<M>{{widget->hwnd(), 277, 0, 0}, {widget->hwnd(), 277, 1, 0},
                                           {widget->hwnd(), 277, 1, 0}}));
}

TEST_F(TreeViewTest, CheckboxesAndSize) {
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
  EXPECT_EQ(widget->width(), 320);
  EXPECT_EQ(tv.height(), 240);
  EXPECT_EQ(widget->height(), 240);
  EXPECT_TRUE(tv.initlevel(0));
}

}  // namespace
