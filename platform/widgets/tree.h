// The desktop's tree-view widget: a list of nodes, each with a label, an
// image, a hidden tag, check box and expanded states, drawn as rows.
//
// Nodes are named by their index in the node list, from 1, in the order they
// were added; removing a node renumbers the nodes after it. A node reference
// stays valid after its node is removed, with index 0 and no links. The
// widget gives the same reference for the same node every time, so two
// references to one node compare equal.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images.h"
#include "widget.h"
#include "../../xcrypto_export.h"

namespace xc::platform {

class TreeNode;
using TreeNodeRef = std::shared_ptr<TreeNode>;

class XCRYPTO_EXPORT TreeNode {
 public:
  virtual ~TreeNode() = default;
  // index gives the node's number in the node list, or 0 once removed.
  virtual int index() const = 0;
  virtual std::string text() const = 0;
  virtual void setText(std::string_view text) = 0;
  // image gives the key of the node's image. setImage raises WidgetError for
  // a key that the widget's image list does not hold.
  virtual std::string image() const = 0;
  virtual void setImage(std::string_view key) = 0;
  // tag gives the hidden value hung on the node; empty until set.
  virtual std::any tag() const = 0;
  virtual void setTag(std::any tag) = 0;
  virtual bool bold() const = 0;
  virtual void setBold(bool bold) = 0;
  virtual bool checked() const = 0;
  virtual void setChecked(bool checked) = 0;
  virtual bool expanded() const = 0;
  virtual void setExpanded(bool expanded) = 0;
  // ensurevisible expands the node's ancestors and scrolls so that its row
  // is shown.
  virtual void ensurevisible() = 0;
  // children gives the number of children; child the first child, next the
  // next sibling, parent the parent: each null when there is none. root
  // gives the top-level ancestor, the node itself for a top-level node.
  virtual int children() const = 0;
  virtual TreeNodeRef child() const = 0;
  virtual TreeNodeRef next() const = 0;
  virtual TreeNodeRef parent() const = 0;
  virtual TreeNodeRef root() const = 0;
};

class XCRYPTO_EXPORT TreeNodes {
 public:
  // The relationship that makes a new node the last child of its relative.
  static constexpr int child = 4;

  virtual ~TreeNodes() = default;
  // add adds a node labelled `text` with its image and selected image (image
  // keys; empty for none): with no relative as the last top-level node, else
  // related to `relative` by `relationship`. It gives the new node, and
  // raises WidgetError for an image the image list lacks, a removed relative
  // or a relationship the widget does not offer. The key may be empty.
  virtual TreeNodeRef add(const TreeNodeRef& relative, int relationship, std::string_view key, std::string_view text,
                          std::string_view image, std::string_view selectedImage) = 0;
  // checkRelative raises the WidgetError of an addition to a relative that is
  // not a node of this tree (`known` false) or by a relationship other than
  // child; every widget's add gives the same words.
  static void checkRelative(bool known, int relationship);
  // item gives the node at `index`; it raises WidgetError outside 1 to count.
  virtual TreeNodeRef item(int index) const = 0;
  // remove removes the node at `index` with its subtree; it raises
  // WidgetError outside 1 to count.
  virtual void remove(int index) = 0;
  virtual void clear() = 0;
  virtual int count() const = 0;
};

// The data carried by a drag; format 1 is text.
class XCRYPTO_EXPORT DataObject {
 public:
  static constexpr int text = 1;
  virtual ~DataObject() = default;
  virtual void setdata(std::string_view data, int format) = 0;
  // getdata gives the data in `format`; it raises WidgetError when the
  // object holds none in that format.
  virtual std::string getdata(int format) const = 0;
};

// HeadlessDataObject keeps the data of each format in memory. Copies are
// independent objects.
class XCRYPTO_EXPORT HeadlessDataObject : public DataObject {
 public:
  HeadlessDataObject();
  ~HeadlessDataObject() override;
  HeadlessDataObject(const HeadlessDataObject& other);
  HeadlessDataObject& operator=(const HeadlessDataObject& other);

  void setdata(std::string_view data, int format) override;
  std::string getdata(int format) const override;

 private:
  struct State;  // the data by format, the library's own
  std::unique_ptr<State> state_;
};

// The events a tree view raises to its holder. Mouse points are in pixels
// of the widget's window.
class XCRYPTO_EXPORT TreeViewEvents {
 public:
  virtual ~TreeViewEvents() = default;
  virtual void collapse(const TreeNodeRef& node) = 0;
  virtual void expand(const TreeNodeRef& node) = 0;
  virtual void nodeClick(const TreeNodeRef& node) = 0;
  virtual void keyDown(int keycode, int shift) = 0;
  virtual void keyPress(int keycode) = 0;
  virtual void mouseDown(int button, int shift, double x, double y) = 0;
  virtual void dblClick() = 0;
  virtual void nodeCheck(const TreeNodeRef& node) = 0;
  virtual void oleStartDrag(DataObject& data, int allowedEffects) = 0;
  virtual void oleCompleteDrag(int effect) = 0;
  virtual void oleDragOver(DataObject& data, int effect, int button, int shift, double x, double y, int state) = 0;
  virtual void oleDragDrop(DataObject& data, int effect, int button, int shift, double x, double y) = 0;
};

class XCRYPTO_EXPORT TreeViewWidget {
 public:
  virtual ~TreeViewWidget() = default;
  virtual TreeNodes& nodes() = 0;
  // hittest gives the node whose row holds the point (in twips), or null.
  virtual TreeNodeRef hittest(double x, double y) const = 0;
  virtual TreeNodeRef drophighlight() const = 0;
  virtual void setDrophighlight(const TreeNodeRef& node) = 0;
  virtual TreeNodeRef selecteditem() const = 0;
  virtual void setSelecteditem(const TreeNodeRef& node) = 0;
  // labeledit 0: the user edits labels by clicking them; 1: only by program.
  virtual int labeledit() const = 0;
  virtual void setLabeledit(int setting) = 0;
  virtual bool checkboxes() const = 0;
  virtual void setCheckboxes(bool shown) = 0;
  virtual std::shared_ptr<ImageList> imagelist() const = 0;
  virtual void setImagelist(std::shared_ptr<ImageList> list) = 0;
  // oledragmode 1: the widget starts a drag itself when a node is dragged;
  // 0: it starts none. oledropmode 1: it accepts drops and raises their
  // events; 0: it accepts none.
  virtual int oledragmode() const = 0;
  virtual void setOledragmode(int mode) = 0;
  virtual int oledropmode() const = 0;
  virtual void setOledropmode(int mode) = 0;
  virtual WindowHandle hwnd() const = 0;
  // width and height are in pixels.
  virtual int width() const = 0;
  virtual void setWidth(int pixels) = 0;
  virtual int height() const = 0;
  virtual void setHeight(int pixels) = 0;
  // setEvents names who receives the widget's events; null: nobody.
  virtual void setEvents(TreeViewEvents* events) = 0;
};

// HeadlessTreeView keeps the node list in memory and lays the shown nodes
// out as rows of rowHeight() twips from the top of the window, starting with
// row topRow(); a node is shown when all its ancestors are expanded. A point
// outside the window or below the last row hits no node.
//
// The user's actions (clicks, key presses, checks, expanding, dragging) are
// methods that change the widget as the desktop's does and raise the events
// in its order. Points are given in pixels, as the events carry them.
class XCRYPTO_EXPORT HeadlessTreeView : public TreeViewWidget, private TreeNodes {
 public:
  HeadlessTreeView();
  ~HeadlessTreeView() override;
  HeadlessTreeView(const HeadlessTreeView&) = delete;
  HeadlessTreeView& operator=(const HeadlessTreeView&) = delete;

  // rowHeight gives the height of a row in twips, 240 (16 pixels at 96
  // pixels an inch) until set; setRowHeight sets it.
  int rowHeight() const;
  void setRowHeight(int twips);
  // topRow gives the first row shown, 0 until set or scrolled;
  // ensurevisible and clearing the nodes move it. setTopRow sets it.
  int topRow() const;
  void setTopRow(int row);

  TreeNodes& nodes() override;
  TreeNodeRef hittest(double x, double y) const override;
  TreeNodeRef drophighlight() const override;
  void setDrophighlight(const TreeNodeRef& node) override;
  TreeNodeRef selecteditem() const override;
  void setSelecteditem(const TreeNodeRef& node) override;
  int labeledit() const override;
  void setLabeledit(int setting) override;
  bool checkboxes() const override;
  void setCheckboxes(bool shown) override;
  std::shared_ptr<ImageList> imagelist() const override;
  void setImagelist(std::shared_ptr<ImageList> list) override;
  int oledragmode() const override;
  void setOledragmode(int mode) override;
  int oledropmode() const override;
  void setOledropmode(int mode) override;
  WindowHandle hwnd() const override;
  int width() const override;
  void setWidth(int pixels) override;
  int height() const override;
  void setHeight(int pixels) override;
  void setEvents(TreeViewEvents* events) override;

  // shownRows gives the nodes shown as rows, top to bottom.
  std::vector<TreeNodeRef> shownRows() const;
  // rowPoint gives a point in pixels inside the row of the node at `index`
  // as it is shown now, for the actions below.
  std::pair<double, double> rowPoint(int index) const;

  // User actions.
  // press raises MouseDown; click presses and, when the point hits a node,
  // selects it and raises NodeClick.
  void press(int button, int shift, double x, double y);
  void click(int button, double x, double y);
  // typeKey raises KeyDown then KeyPress.
  void typeKey(int keycode, int shift = 0);
  // select moves the selection to the node, as the arrow keys do, and
  // raises NodeClick.
  void select(int index);
  void doubleClick();
  // toggleCheck flips the node's check box and raises NodeCheck.
  void toggleCheck(int index);
  // expandNode expands the node and raises Expand. collapseNode collapses
  // it, moves a selection inside its subtree to it and raises Collapse.
  void expandNode(int index);
  void collapseNode(int index);
  // startDrag, in drag mode 1, raises OLEStartDrag with a fresh data object
  // and gives the text the holder put on it; in mode 0 it gives none.
  std::optional<std::string> startDrag();
  // dragOver and dragDrop, in drop mode 1, raise their events with a data
  // object holding `text` and give true; in mode 0 they raise nothing and
  // give false. completeDrag raises OLECompleteDrag.
  bool dragOver(std::string_view text, double x, double y);
  bool dragDrop(std::string_view text, double x, double y);
  void completeDrag(int effect);

 private:
  class Node;
  friend class Node;

  // TreeNodes
  TreeNodeRef add(const TreeNodeRef& relative, int relationship, std::string_view key, std::string_view text,
                  std::string_view image, std::string_view selectedImage) override;
  TreeNodeRef item(int index) const override;
  void remove(int index) override;
  void clear() override;
  int count() const override;

  XCRYPTO_LOCAL void checkImage(std::string_view key) const;
  XCRYPTO_LOCAL std::shared_ptr<Node> own(const TreeNodeRef& node) const;
  XCRYPTO_LOCAL void renumber();

  struct State;  // the nodes and the settings, the library's own
  std::unique_ptr<State> state_;
};

}  // namespace xc::platform
