#include "platform/widgets/tree.h"

#include <algorithm>
#include <cmath>

#include "platform/environment.h"
#include "platform/settings.h"

namespace xc::platform {
namespace {

double pixelsToTwips(double pixels, double perInch) { return pixels * 1440.0 / perInch; }

}  // namespace

// ---- data object

void HeadlessDataObject::setdata(std::string_view data, int format) {
  for (auto& [f, d] : data_)
    if (f == format) {
      d = data;
      return;
    }
  data_.emplace_back(format, std::string(data));
}

std::string HeadlessDataObject::getdata(int format) const {
  for (const auto& [f, d] : data_)
    if (f == format) return d;
  throw WidgetError("the data object holds no data in format " + std::to_string(format));
}

// ---- nodes

class XCRYPTO_LOCAL HeadlessTreeView::Node : public TreeNode, public std::enable_shared_from_this<Node> {
 public:
  explicit Node(HeadlessTreeView* owner) : owner(owner) {}

  HeadlessTreeView* owner;  // null once removed
  int position = 0;
  std::weak_ptr<Node> up;
  std::vector<std::shared_ptr<Node>> kids;
  std::string label, imageKey, selectedImageKey;
  std::any hidden;
  bool isBold = false, isChecked = false, isExpanded = false;

  int index() const override { return owner ? position : 0; }
  std::string text() const override { return label; }
  void setText(std::string_view text) override { label = text; }
  std::string image() const override { return imageKey; }
  void setImage(std::string_view key) override {
    if (owner) owner->checkImage(key);
    imageKey = key;
  }
  std::any tag() const override { return hidden; }
  void setTag(std::any tag) override { hidden = std::move(tag); }
  bool bold() const override { return isBold; }
  void setBold(bool bold) override { isBold = bold; }
  bool checked() const override { return isChecked; }
  void setChecked(bool checked) override { isChecked = checked; }
  bool expanded() const override { return isExpanded; }
  void setExpanded(bool expanded) override { isExpanded = expanded; }

  void ensurevisible() override {
    if (!owner) return;
    for (auto p = up.lock(); p; p = p->up.lock()) p->isExpanded = true;
    auto rows = owner->shownRows();
    auto at = std::find(rows.begin(), rows.end(), shared_from_this());
    int row = static_cast<int>(at - rows.begin());
    double windowTwips = pixelsToTwips(owner->height_, defaultEnvironment()->settings().pixelsPerInchY);
    int shown = std::max(1, static_cast<int>(windowTwips / std::max(owner->rowHeight, 1)));
    if (row < owner->topRow) owner->topRow = row;
    if (row >= owner->topRow + shown) owner->topRow = row - shown + 1;
  }

  int children() const override { return static_cast<int>(kids.size()); }
  TreeNodeRef child() const override { return kids.empty() ? nullptr : kids.front(); }
  TreeNodeRef parent() const override { return up.lock(); }

  TreeNodeRef next() const override {
    if (!owner) return nullptr;
    auto p = up.lock();
    const auto& siblings = p ? p->kids : owner->top_;
    auto at = std::find_if(siblings.begin(), siblings.end(), [this](const auto& n) { return n.get() == this; });
    if (at == siblings.end() || ++at == siblings.end()) return nullptr;
    return *at;
  }

  TreeNodeRef root() const override {
    auto n = std::const_pointer_cast<Node>(shared_from_this());
    while (auto p = n->up.lock()) n = p;
    return n;
  }

  void detach() {
    owner = nullptr;
    position = 0;
    up.reset();
    kids.clear();
  }
};

// ---- the widget

HeadlessTreeView::HeadlessTreeView() : hwnd_(newWindowHandle()) {}

HeadlessTreeView::~HeadlessTreeView() {
  for (auto& n : list_) n->detach();
}

void HeadlessTreeView::checkImage(std::string_view key) const {
  if (key.empty()) return;
  if (!imagelist_) throw WidgetError("the tree has no image list for the image \"" + std::string(key) + "\"");
  if (!imagelist_->contains(key)) throw WidgetError("the image list holds no image \"" + std::string(key) + "\"");
}

std::shared_ptr<HeadlessTreeView::Node> HeadlessTreeView::own(const TreeNodeRef& node) const {
  auto n = std::dynamic_pointer_cast<Node>(node);
  return n && n->owner == this ? n : nullptr;
}

void HeadlessTreeView::renumber() {
  for (size_t i = 0; i < list_.size(); ++i) list_[i]->position = static_cast<int>(i + 1);
}

void TreeNodes::checkRelative(bool known, int relationship) {
  if (!known) throw WidgetError("the relative is not a node of this tree");
  if (relationship != child) throw WidgetError("the relationship " + std::to_string(relationship) + " is not offered");
}

TreeNodeRef HeadlessTreeView::add(const TreeNodeRef& relative, int relationship, std::string_view, std::string_view text,
                                  std::string_view image, std::string_view selectedImage) {
  checkImage(image);
  checkImage(selectedImage);
  std::shared_ptr<Node> parent;
  if (relative) {
    parent = own(relative);
    checkRelative(parent != nullptr, relationship);
  }
  auto n = std::make_shared<Node>(this);
  n->label = text;
  n->imageKey = image;
  n->selectedImageKey = selectedImage;
  if (parent) {
    n->up = parent;
    parent->kids.push_back(n);
  } else {
    top_.push_back(n);
  }
  list_.push_back(n);
  n->position = static_cast<int>(list_.size());
  return n;
}

TreeNodeRef HeadlessTreeView::item(int index) const {
  if (index < 1 || index > count())
    throw WidgetError("there is no node " + std::to_string(index) + " among the " + std::to_string(count()));
  return list_[index - 1];
}

void HeadlessTreeView::remove(int index) {
  auto top = std::static_pointer_cast<Node>(item(index));
  std::vector<std::shared_ptr<Node>> gone, work{top};
  while (!work.empty()) {
    auto n = work.back();
    work.pop_back();
    gone.push_back(n);
    work.insert(work.end(), n->kids.begin(), n->kids.end());
  }
  auto parent = top->up.lock();
  auto& siblings = parent ? parent->kids : top_;
  siblings.erase(std::find(siblings.begin(), siblings.end(), top));
  auto isGone = [&](const TreeNodeRef& n) { return n && std::find(gone.begin(), gone.end(), n) != gone.end(); };
  std::erase_if(list_, isGone);
  if (isGone(selected_)) selected_ = nullptr;
  if (isGone(drophighlight_)) drophighlight_ = nullptr;
  for (auto& n : gone) n->detach();
  renumber();
}

void HeadlessTreeView::clear() {
  for (auto& n : list_) n->detach();
  list_.clear();
  top_.clear();
  selected_ = drophighlight_ = nullptr;
  topRow = 0;
}

void HeadlessTreeView::setDrophighlight(const TreeNodeRef& node) {
  if (node && !own(node)) throw WidgetError("the drop highlight is not a node of this tree");
  drophighlight_ = node;
}

void HeadlessTreeView::setSelecteditem(const TreeNodeRef& node) {
  if (node && !own(node)) throw WidgetError("the selected item is not a node of this tree");
  selected_ = node;
}

std::vector<TreeNodeRef> HeadlessTreeView::shownRows() const {
  std::vector<TreeNodeRef> rows;
  std::vector<std::shared_ptr<Node>> work(top_.rbegin(), top_.rend());
  while (!work.empty()) {
    auto n = work.back();
    work.pop_back();
    rows.push_back(n);
    if (n->isExpanded) work.insert(work.end(), n->kids.rbegin(), n->kids.rend());
  }
  return rows;
}

TreeNodeRef HeadlessTreeView::hittest(double x, double y) const {
  const EnvironmentPtr environment = defaultEnvironment();
  const Settings& s = environment->settings();
  if (x < 0 || y < 0 || x >= pixelsToTwips(width_, s.pixelsPerInchX) || y >= pixelsToTwips(height_, s.pixelsPerInchY))
    return nullptr;
  auto rows = shownRows();
  double row = topRow + std::floor(y / std::max(rowHeight, 1));
  return row < static_cast<double>(rows.size()) ? rows[static_cast<size_t>(row)] : nullptr;
}

std::pair<double, double> HeadlessTreeView::rowPoint(int index) const {
  auto rows = shownRows();
  auto at = std::find(rows.begin(), rows.end(), item(index));
  if (at == rows.end()) throw WidgetError("node " + std::to_string(index) + " is not shown");
  double twips = (static_cast<double>(at - rows.begin()) - topRow + 0.5) * rowHeight;
  return {10.0, twips * defaultEnvironment()->settings().pixelsPerInchY / 1440.0};
}

// ---- user actions

void HeadlessTreeView::press(int button, int shift, double x, double y) {
  if (events_) events_->mouseDown(button, shift, x, y);
}

void HeadlessTreeView::click(int button, double x, double y) {
  press(button, 0, x, y);
  const EnvironmentPtr environment = defaultEnvironment();
  const Settings& s = environment->settings();
  auto hit = hittest(pixelsToTwips(x, s.pixelsPerInchX), pixelsToTwips(y, s.pixelsPerInchY));
  if (!hit) return;
  selected_ = hit;
  if (events_) events_->nodeClick(hit);
}

void HeadlessTreeView::typeKey(int keycode, int shift) {
  if (!events_) return;
  events_->keyDown(keycode, shift);
  events_->keyPress(keycode);
}

void HeadlessTreeView::select(int index) {
  selected_ = item(index);
  if (events_) events_->nodeClick(selected_);
}

void HeadlessTreeView::doubleClick() {
  if (events_) events_->dblClick();
}

void HeadlessTreeView::toggleCheck(int index) {
  auto n = item(index);
  n->setChecked(!n->checked());
  if (events_) events_->nodeCheck(n);
}

void HeadlessTreeView::expandNode(int index) {
  auto n = item(index);
  n->setExpanded(true);
  if (events_) events_->expand(n);
}

void HeadlessTreeView::collapseNode(int index) {
  auto n = item(index);
  n->setExpanded(false);
  for (auto p = selected_ ? selected_->parent() : nullptr; p; p = p->parent())
    if (p == n) selected_ = n;
  if (events_) events_->collapse(n);
}

std::optional<std::string> HeadlessTreeView::startDrag() {
  if (oledragmode_ != 1) return std::nullopt;
  HeadlessDataObject data;
  if (events_) events_->oleStartDrag(data, 3);
  try {
    return data.getdata(DataObject::text);
  } catch (const WidgetError&) {
    return std::string();
  }
}

bool HeadlessTreeView::dragOver(std::string_view text, double x, double y) {
  if (oledropmode_ != 1) return false;
  HeadlessDataObject data;
  data.setdata(text, DataObject::text);
  if (events_) events_->oleDragOver(data, 1, 1, 0, x, y, 2);
  return true;
}

bool HeadlessTreeView::dragDrop(std::string_view text, double x, double y) {
  if (oledropmode_ != 1) return false;
  HeadlessDataObject data;
  data.setdata(text, DataObject::text);
  if (events_) events_->oleDragDrop(data, 1, 1, 0, x, y);
  return true;
}

void HeadlessTreeView::completeDrag(int effect) {
  if (events_) events_->oleCompleteDrag(effect);
}

}  // namespace xc::platform
