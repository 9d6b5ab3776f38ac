// The tree-view widget over QTreeWidget, with drag data over QMimeData.
//
// What the desktop's tree view gives and QTreeWidget does not, this adapter
// keeps: node numbers from 1 in order of addition, renumbered on removal,
// one reference per node; the widget error for an image key its list lacks;
// hit tests in twips (with the display-resolution setting); the events in
// the desktop's terms. Changes made by the program (checks, expanding, the
// selection) raise no event, as the container's propagation expects; only
// the user's do.
//
// Events: a press raises MouseDown; a press and release on one node, which
// neither checked it nor expanded it, selects it and raises NodeClick, for
// any button; the arrow keys that move the selection raise NodeClick too; a
// key raises KeyDown, and KeyPress when it types a character; the user's
// check, expand and collapse raise NodeCheck, Expand and Collapse (collapsing
// a node that holds the selection first moves the selection to it). Mouse
// points are in pixels of the tree's viewport.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../tree.h"
#include "../../../xcrypto_export.h"

class QDrag;
class QMimeData;

namespace xc::platform::qt {

// QtDataObject gives a drag's QMimeData as the desktop's data object;
// format 1 is the mime data's text. The data of a drop is read-only.
class XCRYPTO_EXPORT QtDataObject : public DataObject {
 public:
  explicit QtDataObject(QMimeData& data) : out_(&data), in_(&data) {}
  explicit QtDataObject(const QMimeData& data) : in_(&data) {}
  // setdata raises WidgetError on the data of a drop.
  void setdata(std::string_view data, int format) override;
  std::string getdata(int format) const override;

  // The mime type of a format other than text.
  static QString mimeType(int format);

 private:
  QMimeData* out_ = nullptr;
  const QMimeData* in_;
};

class XCRYPTO_EXPORT QtTreeView : public TreeViewWidget, private TreeNodes {
 public:
  // The tree widget is made with `parent`; without one it is a window of its
  // own until the application puts it in a layout.
  explicit QtTreeView(QWidget* parent = nullptr);
  ~QtTreeView() override;
  QtTreeView(const QtTreeView&) = delete;
  QtTreeView& operator=(const QtTreeView&) = delete;

  // widget gives the Qt widget, null once its parent window deleted it.
  QTreeWidget* widget() const;
  // item gives the Qt item of a node of this tree, or null.
  QTreeWidgetItem* qtItem(const TreeNodeRef& node) const;

  // dragLoop runs a drag that the tree started and gives its effect (0 none,
  // 1 copy, 2 move); when empty, Qt's own drag loop (QDrag::exec) runs it.
  std::function<int(QDrag&)> dragLoop;

  // scrollLine scrolls the tree one line down, or up: what the desktop does
  // with the vertical-scroll window message.
  void scrollLine(bool down);

  // byHandle gives the live Qt tree view with the window handle, or null.
  // The handle is the layer's own number, as for the headless widgets, not
  // the native window's; the Qt backend's message sink finds the tree by it.
  static QtTreeView* byHandle(WindowHandle window);

  TreeNodes& nodes() override { return *this; }
  TreeNodeRef hittest(double x, double y) const override;
  TreeNodeRef drophighlight() const override { return drophighlight_; }
  void setDrophighlight(const TreeNodeRef& node) override;
  TreeNodeRef selecteditem() const override;
  void setSelecteditem(const TreeNodeRef& node) override;
  int labeledit() const override { return labeledit_; }
  void setLabeledit(int setting) override;
  bool checkboxes() const override { return checkboxes_; }
  void setCheckboxes(bool shown) override;
  std::shared_ptr<ImageList> imagelist() const override { return imagelist_; }
  void setImagelist(std::shared_ptr<ImageList> list) override;
  int oledragmode() const override { return oledragmode_; }
  void setOledragmode(int mode) override;
  int oledropmode() const override { return oledropmode_; }
  void setOledropmode(int mode) override;
  WindowHandle hwnd() const override { return hwnd_; }
  int width() const override;
  void setWidth(int pixels) override;
  int height() const override;
  void setHeight(int pixels) override;
  void setEvents(TreeViewEvents* events) override { events_ = events; }

 private:
  class Node;
  class Widget;
  friend class Node;
  friend class Widget;

  // TreeNodes
  TreeNodeRef add(const TreeNodeRef& relative, int relationship, std::string_view key, std::string_view text,
                  std::string_view image, std::string_view selectedImage) override;
  TreeNodeRef item(int index) const override;
  void remove(int index) override;
  void clear() override;
  int count() const override { return static_cast<int>(list_.size()); }

  Widget& live() const;
  void checkImage(std::string_view key) const;
  void showImage(const Node& node) const;
  void showCheck(const Node& node) const;
  std::shared_ptr<Node> own(const TreeNodeRef& node) const;
  std::shared_ptr<Node> nodeOf(const QTreeWidgetItem* item) const;
  void forget(const std::vector<std::shared_ptr<Node>>& gone);
  template <class F>
  void raise(F&& event);

  QPointer<QTreeWidget> tree_;               // a Widget; null once its parent window deleted it
  std::vector<std::shared_ptr<Node>> list_;  // in order of addition
  std::unordered_map<const QTreeWidgetItem*, std::shared_ptr<Node>> byItem_;
  TreeNodeRef drophighlight_;
  int labeledit_ = 0;
  bool checkboxes_ = false;
  std::shared_ptr<ImageList> imagelist_;
  int oledragmode_ = 0, oledropmode_ = 0;
  WindowHandle hwnd_;
  TreeViewEvents* events_ = nullptr;
  int userEvents_ = 0;  // node events raised so far (checks, expanding)
};

}  // namespace xc::platform::qt
