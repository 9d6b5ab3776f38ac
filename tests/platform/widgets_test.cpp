// The headless tree-view widget keeps the contract the tree view relies on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/images.h"
#include "platform/widgets/tree.h"

namespace {

using xc::platform::HeadlessImageList;
using xc::platform::HeadlessTreeView;
using xc::platform::TreeNodes;
using xc::platform::WidgetError;

class HeadlessTree : public testing::Test {
 protected:
  HeadlessTree() { tree.setImagelist(std::make_shared<HeadlessImageList>(std::vector<std::string>{"i"})); }
  xc::platform::TreeNodeRef add(int parent, const std::string& text) {
    auto& nodes = tree.nodes();
    return parent ? nodes.add(nodes.item(parent), TreeNodes::child, "", text, "i", "i")
                  : nodes.add(nullptr, 0, "", text, "i", "i");
  }
  HeadlessTreeView tree;
};

TEST_F(HeadlessTree, LinksAndRenumberingOnRemove) {
  auto a = add(0, "A"), b = add(1, "B"), c = add(0, "C"), d = add(2, "D"), e = add(1, "E");
  EXPECT_EQ(a->child(), b);
  EXPECT_EQ(b->next(), e);
  EXPECT_EQ(a->next(), c);
  EXPECT_EQ(d->parent(), b);
  EXPECT_EQ(d->root(), a);
  EXPECT_EQ(c->root(), c);
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_EQ(a->children(), 2);

  tree.nodes().remove(2);  // B with D
  EXPECT_EQ(tree.nodes().count(), 3);
  EXPECT_EQ(c->index(), 2);
  EXPECT_EQ(e->index(), 3);
  EXPECT_EQ(a->child(), e);
  EXPECT_EQ(b->index(), 0);  // a removed node keeps no index and no links
  EXPECT_EQ(d->parent(), nullptr);
}

TEST_F(HeadlessTree, FailuresAreWidgetErrors) {
  add(0, "A");
  auto& nodes = tree.nodes();
  EXPECT_THROW(nodes.add(nullptr, 0, "", "x", "missing", "missing"), WidgetError);
  EXPECT_THROW(nodes.item(2), WidgetError);
  EXPECT_THROW(nodes.add(nodes.item(1), 2, "", "x", "", ""), WidgetError);  // only "last child" is offered
  EXPECT_THROW(nodes.item(1)->setImage("missing"), WidgetError);
  EXPECT_EQ(WidgetError::number, 1429);
}

TEST_F(HeadlessTree, HitTestOverShownRows) {
  auto a = add(0, "A"), b = add(1, "B"), c = add(0, "C");
  struct Case {
    double x, y;
    std::string want;  // label hit, "" for none
  } rows[] = {{0, 0, "A"}, {100, 239, "A"}, {100, 240, "C"}, {100, 480, ""}, {-1, 0, ""}, {3000, 0, ""}};
  for (const auto& r : rows) {
    auto hit = tree.hittest(r.x, r.y);
    EXPECT_EQ(hit ? hit->text() : "", r.want) << r.x << "," << r.y;
  }
  b->ensurevisible();  // expands A: B takes the second row
  EXPECT_TRUE(a->expanded());
  EXPECT_EQ(tree.hittest(100, 240), b);
  EXPECT_EQ(tree.hittest(100, 480), c);
}

TEST_F(HeadlessTree, RowHeightAndTopRowPlaceTheRows) {
  EXPECT_EQ(tree.rowHeight(), 240);
  EXPECT_EQ(tree.topRow(), 0);
  auto a = add(0, "A"), b = add(0, "B"), c = add(0, "C"), d = add(0, "D");
  tree.setHeight(32);  // two rows of 240 twips at 96 pixels an inch
  d->ensurevisible();  // scrolls D into the last row shown
  EXPECT_EQ(tree.topRow(), 2);
  EXPECT_EQ(tree.hittest(100, 0), c);
  a->ensurevisible();
  EXPECT_EQ(tree.topRow(), 0);
  tree.setHeight(300);
  tree.setTopRow(1);
  tree.setRowHeight(480);
  EXPECT_EQ(tree.rowHeight(), 480);
  EXPECT_EQ(tree.hittest(100, 479), b);
  EXPECT_EQ(tree.hittest(100, 480), c);
  tree.nodes().clear();
  EXPECT_EQ(tree.topRow(), 0);
}

TEST(HeadlessDataObject, CopiesAreIndependent) {
  xc::platform::HeadlessDataObject a;
  a.setdata("x", xc::platform::DataObject::text);
  xc::platform::HeadlessDataObject b = a;
  b.setdata("y", xc::platform::DataObject::text);
  EXPECT_EQ(a.getdata(xc::platform::DataObject::text), "x");
  EXPECT_EQ(b.getdata(xc::platform::DataObject::text), "y");
  xc::platform::HeadlessDataObject c;
  c = b;
  EXPECT_EQ(c.getdata(xc::platform::DataObject::text), "y");
  EXPECT_THROW(c.getdata(2), WidgetError);
}

}  // namespace
