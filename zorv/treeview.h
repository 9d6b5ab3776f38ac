// treeview: the container that wraps a tree-view widget and gives the screen
// a small interface by node index, with subtree copy, check propagation, drag
// and drop of a node's tag as text, and auto-scroll during a drag.
//
// The widget's events become six hooks that the owning screen overrides:
// nodeclick, noderightclick, nodedblclick, nodecheck, open and drop. They take
// no arguments; the screen reads the fields below inside them.
//
// Failures. No failure inside an operation, an event or a hook reaches the
// caller. Each shows the message box "zorv.treeview." + operation + " -> " +
// the failure's message, and the operation goes on with its next step; the
// failed step has no effect. An operation whose result step failed gives
// true. A step that needs what a failed step would have made fails as well,
// with its own message: add under a parent that does not exist shows three.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "../platform/widgets/timer.h"
#include "../platform/widgets/tree.h"
#include "containers.h"
#include "value.h"
#include "../xcrypto_export.h"

namespace xc::zorv {

class XCRYPTO_EXPORT treeview {
 public:
  // The container takes the widget and the scroll timer it is given, or
  // makes them with the widget backend in force (headless by default). It
  // sets the widget's label editing to 1 (not by the user's clicks), gives
  // it the shared image list's small icons when there is a shared list, and
  // stops the timer.
  explicit treeview(std::shared_ptr<platform::TreeViewWidget> view = nullptr,
                    std::shared_ptr<platform::Timer> timer = nullptr);
  virtual ~treeview();
  treeview(const treeview&) = delete;
  treeview& operator=(const treeview&) = delete;

  std::shared_ptr<platform::TreeViewWidget> tree;  // the widget; its events reach the container
  stack pila1, pila2;                              // work lists of replicate
  std::shared_ptr<platform::Timer> timer1;         // its tick scrolls the widget

  int selected = 0;                 // index of the node last clicked, 0 after clear
  platform::TreeNodeRef lastclick;  // node under the last press, or whose check changed last
  int lastbutton = 1;               // button of the last press: 1 left, 2 right; a key sets 1
  int replications = 0;             // replicate calls since construction or clear
  bool dndsource = false;           // the tree is a drag source
  bool dnddest = false;             // the tree is a drop target
  int autocheck = 0;                // 1: the user's check propagates as check(n, state, true, true)
  int expanded = 0;                 // index of the node last expanded
  int dropnode = 0;                 // node under the drop point, 0 for none
  std::string dropdata;             // the text dropped
  int scrolldir = 0;                // auto-scroll direction: -1 up, else down
  int borderwidth = 0;              // the container has no border

  // The KeyPress of the object that holds the container: a key pressed in
  // the tree is passed on to it.
  std::function<void(int keycode)> parentkeypress;

  // ---- derived fields

  // lastclicked gives the index of lastclick, 0 when none (or once its node
  // was removed).
  int lastclicked() const;
  // count and listcount give the number of nodes.
  int count() const;
  int listcount() const { return count(); }
  // checkboxes gives whether the widget shows check boxes; checkboxes(1)
  // shows them and any other value hides them.
  bool checkboxes() const;
  void checkboxes(int shown);
  // width and height set the container and the widget to one size, then
  // refresh the container.
  int width() const { return width_; }
  void width(int pixels);
  int height() const { return height_; }
  void height(int pixels);

  // ---- operations (a node is named by its index)

  // add adds a node labelled `text`, with `icon` as image and selected image
  // and `extra` as tag: the last child of `parent`, or a top-level node for
  // parent 0. The label is bold when `bold` is not empty. The key is not
  // used. It gives the new node's index, or true when no node was added.
  // An icon the image list lacks: for "base.overlay" the shared image list
  // registers that combination under the full name, which the node then
  // shows; for a name without "." the node shows the image "none".
  value add(int parent, const value& key, std::string_view text, std::string_view icon, value extra = {},
            const value& bold = {});

  // replicate copies the subtree of `source` (text, image and tag of each
  // node, children in their order) under `destination`, or as top-level
  // nodes for destination 0. With root flag "S" the source node is copied
  // too and the result is its copy's index; with any other flag only the
  // descendants are copied and the result is `destination`. A destination
  // inside the source's subtree gets the subtree as it stood before the
  // copy began. It gives true when the root copy failed.
  value replicate(int source, int destination, std::string_view rootflag, const value& unused = {});

  // clear removes all nodes; selected and replications become 0.
  void clear();
  // remove removes the node with its subtree.
  void remove(int node);
  // expand and collapse set the node expanded or collapsed.
  void expand(int node);
  void collapse(int node);
  // goto_ makes the node visible, expanding its ancestors and scrolling to
  // it ("goto" is taken by the language).
  void goto_(int node);

  // Each of these gives what it names, or true when the node does not exist.
  // node gives the widget's node object (an object reference).
  value node(int node);
  // extra gives the node's tag, false for a tag never set; an empty text for
  // node 0, without asking the widget.
  value extra(int node);
  value getnodetext(int node);
  value getnodeimage(int node);
  // nparent gives the parent's index, 0 for a top-level node.
  value nparent(int node);
  value children(int node);
  // firstchild gives the index of the first child, or true when it has none.
  value firstchild(int node);
  value ischecked(int node);

  void setextra(int node, value v);
  void setnodetext(int node, std::string_view text);

  // check sets the node's check box. When `down` is not empty the whole
  // subtree takes the same state; when `up` is not empty and `checked` is
  // false, every ancestor up to the top-level one is cleared. Checking never
  // checks ancestors.
  void check(int node, bool checked, const value& down = {}, const value& up = {});

  // setdragdrop makes the tree a drag source when `source` is not empty and
  // a drop target when `destination` is not empty, and sets the widget's
  // drag and drop modes to 1 or 0 to match.
  void setdragdrop(const value& source, const value& destination);

  // loadobj and initlevel are called by the form runtime on every control;
  // they do nothing, and initlevel gives true (success).
  void loadobj(const value&) {}
  bool initlevel(const value&) { return true; }
  // Refresh does nothing of its own.
  void Refresh() {}

  // ---- owner hooks: the screen overrides them; here they do nothing.
  virtual void nodeclick() {}
  virtual void noderightclick() {}
  virtual void nodedblclick() {}
  virtual void nodecheck() {}
  virtual void open() {}
  virtual void drop() {}

 private:
  class events;
  friend class events;

  template <class F>
  bool step(std::string_view operation, F&& body) const;
  void hook(std::string_view name, void (treeview::*body)());
  platform::TreeViewWidget& widget() const;
  platform::Timer& clock() const;
  platform::TreeNodeRef item(int node) const;
  platform::TreeNodeRef addNode(int parent, std::string_view text, std::string_view icon);
  platform::TreeNodeRef attach(int parent, std::string_view text, std::string_view image);
  template <class F>
  value lookup(std::string_view operation, int node, F&& get);

  // The widget's events.
  void onMouseDown(int button, double x, double y);
  void onNodeClick(const platform::TreeNodeRef& node);
  void onCollapse(const platform::TreeNodeRef& node);
  void onExpand(const platform::TreeNodeRef& node);
  void onNodeCheck(const platform::TreeNodeRef& node);
  void onStartDrag(platform::DataObject& data);
  void onDragOver(double x, double y);
  void onDragDrop(platform::DataObject& data, double x, double y);
  void onCompleteDrag();
  void onKeyPress(int keycode);
  void onTick();

  std::unique_ptr<events> events_;
  int width_ = 0, height_ = 0;
};

}  // namespace xc::zorv
