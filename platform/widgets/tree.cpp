#include "platform/widgets/tree.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/settings.h"

namespace xc::platform {
namespace {

double pixelsToTwips(double pixels, double perInch) { return pixels * 1440.0 / perInch; }

}  // namespace

// ---- data object

struct HeadlessDataObject::State {
  std::vector<std::pair<int, std::string>> data;  // format, data
};

HeadlessDataObject::HeadlessDataObject() : state_(std::make_unique<State>()) {}
HeadlessDataObject::~HeadlessDataObject() = default;
HeadlessDataObject::HeadlessDataObject(const HeadlessDataObject& other)
    : DataObject(other), state_(std::make_unique<State>(*other.state_)) {}

HeadlessDataObject& HeadlessDataObject::operator=(const HeadlessDataObject& other) {
  if (this != &other) *state_ = *other.state_;
  return *this;
}

void HeadlessDataObject::setdata(std::string_view data, int format) {
  for (auto& [f, d] : state_->data)
    if (f == format) {
      d = data;
      return;
    }
  state_->data.emplace_back(format, std::string(data));
}

std::string HeadlessDataObject::getdata(int format) const {
  for (const auto& [f, d] : state_->data)
    if (f == format) return d;
  throw WidgetError("the data object holds no data in format " + std::to_string(format));
}

// ---- the widget's state

struct HeadlessTreeView::State {
  std::vector<std::shared_ptr<Node>> list;  // in order of addition
  std::vector<std::shared_ptr<Node>> top;   // top-level nodes, in order
  TreeNodeRef drophighlight, selected;
  int labeledit = 0;
  bool checkboxes = false;
  std::shared_ptr<ImageList> imagelist;
  int oledragmode = 0, oledropmode = 0;
  WindowHandle hwnd = newWindowHandle();
  int width = 200, height = 300;
  TreeViewEvents* events = nullptr;
  int rowHeight = 240;  // twips: 16 pixels at 96 pixels an inch
  int topRow = 0;       // the first row shown
};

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
    State& state = *owner->state_;
    double windowTwips = pixelsToTwips(state.height, defaultEnvironment()->settings().pixelsPerInchY);
    int shown = std::max(1, static_cast<int>(windowTwips / std::max(state.rowHeight, 1)));
    if (row < state.topRow) state.topRow = row;
    if (row >= state.topRow + shown) state.topRow = row - shown + 1;
  }

  int children() const override { return static_cast<int>(kids.size()); }
  TreeNodeRef child() const override { return kids.empty() ? nullptr : kids.front(); }
  TreeNodeRef parent() const override { return up.lock(); }

  TreeNodeRef next() const override {
    if (!owner) return nullptr;
    auto p = up.lock();
    const auto& siblings = p ? p->kids : owner->state_->top;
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

HeadlessTreeView::HeadlessTreeView() : state_(std::make_unique<State>()) {}

HeadlessTreeView::~HeadlessTreeView() {
  for (auto& n : state_->list) n->detach();
}

int HeadlessTreeView::rowHeight() const { return state_->rowHeight; }
void HeadlessTreeView::setRowHeight(int twips) { state_->rowHeight = twips; }
int HeadlessTreeView::topRow() const { return state_->topRow; }
void HeadlessTreeView::setTopRow(int row) { state_->topRow = row; }
TreeNodes& HeadlessTreeView::nodes() { return *this; }
TreeNodeRef HeadlessTreeView::drophighlight() const { return state_->drophighlight; }
TreeNodeRef HeadlessTreeView::selecteditem() const { return state_->selected; }
int HeadlessTreeView::labeledit() const { return state_->labeledit; }
void HeadlessTreeView::setLabeledit(int setting) { state_->labeledit = setting; }
bool HeadlessTreeView::checkboxes() const { return state_->checkboxes; }
void HeadlessTreeView::setCheckboxes(bool shown) { state_->checkboxes = shown; }
std::shared_ptr<ImageList> HeadlessTreeView::imagelist() const { return state_->imagelist; }
void HeadlessTreeView::setImagelist(std::shared_ptr<ImageList> list) { state_->imagelist = std::move(list); }
int HeadlessTreeView::oledragmode() const { return state_->oledragmode; }
void HeadlessTreeView::setOledragmode(int mode) { state_->oledragmode = mode; }
int HeadlessTreeView::oledropmode() const { return state_->oledropmode; }
void HeadlessTreeView::setOledropmode(int mode) { state_->oledropmode = mode; }
WindowHandle HeadlessTreeView::hwnd() const { return state_->hwnd; }
int HeadlessTreeView::width() const { return state_->width; }
void HeadlessTreeView::setWidth(int pixels) { state_->width = pixels; }
int HeadlessTreeView::height() const { return state_->height; }
void HeadlessTreeView::setHeight(int pixels) { state_->height = pixels; }
void HeadlessTreeView::setEvents(TreeViewEvents* events) { state_->events = events; }
int HeadlessTreeView::count() const { return static_cast<int>(state_->list.size()); }

void HeadlessTreeView::checkImage(std::string_view key) const {
  if (key.empty()) return;
  if (!state_->imagelist) throw WidgetError("the tree has no image list for the image \"" + std::string(key) + "\"");
  if (!state_->imagelist->contains(key)) throw WidgetError("the image list holds no image \"" + std::string(key) + "\"");
}

std::shared_ptr<HeadlessTreeView::Node> HeadlessTreeView::own(const TreeNodeRef& node) const {
  auto n = std::dynamic_pointer_cast<Node>(node);
  return n && n->owner == this ? n : nullptr;
}

void HeadlessTreeView::renumber() {
  for (size_t i = 0; i < state_->list.size(); ++i) state_->list[i]->position = static_cast<int>(i + 1);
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
    state_->top.push_back(n);
  }
  state_->list.push_back(n);
  n->position = static_cast<int>(state_->list.size());
  return n;
}

TreeNodeRef HeadlessTreeView::item(int index) const {
  if (index < 1 || index > count())
    throw WidgetError("there is no node " + std::to_string(index) + " among the " + std::to_string(count()));
  return state_->list[index - 1];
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
  auto& siblings = parent ? parent->kids : state_->top;
  siblings.erase(std::find(siblings.begin(), siblings.end(), top));
  auto isGone = [&](const TreeNodeRef& n) { return n && std::find(gone.begin(), gone.end(), n) != gone.end(); };
  std::erase_if(state_->list, isGone);
  if (isGone(state_->selected)) state_->selected = nullptr;
  if (isGone(state_->drophighlight)) state_->drophighlight = nullptr;
  for (auto& n : gone) n->detach();
  renumber();
}

void HeadlessTreeView::clear() {
  for (auto& n : state_->list) n->detach();
  state_->list.clear();
  state_->top.clear();
  state_->selected = state_->drophighlight = nullptr;
  state_->topRow = 0;
}

void HeadlessTreeView::setDrophighlight(const TreeNodeRef& node) {
  if (node && !own(node)) throw WidgetError("the drop highlight is not a node of this tree");
  state_->drophighlight = node;
}

void HeadlessTreeView::setSelecteditem(const TreeNodeRef& node) {
  if (node && !own(node)) throw WidgetError("the selected item is not a node of this tree");
  state_->selected = node;
}

std::vector<TreeNodeRef> HeadlessTreeView::shownRows() const {
  std::vector<TreeNodeRef> rows;
  std::vector<std::shared_ptr<Node>> work(state_->top.rbegin(), state_->top.rend());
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
  if (x < 0 || y < 0 || x >= pixelsToTwips(state_->width, s.pixelsPerInchX) || y >= pixelsToTwips(state_->height, s.pixelsPerInchY))
    return nullptr;
  auto rows = shownRows();
  double row = state_->topRow + std::floor(y / std::max(state_->rowHeight, 1));
  return row < static_cast<double>(rows.size()) ? rows[static_cast<size_t>(row)] : nullptr;
}

std::pair<double, double> HeadlessTreeView::rowPoint(int index) const {
  auto rows = shownRows();
  auto at = std::find(rows.begin(), rows.end(), item(index));
  if (at == rows.end()) throw WidgetError("node " + std::to_string(index) + " is not shown");
  double twips = (static_cast<double>(at - rows.begin()) - state_->topRow + 0.5) * state_->rowHeight;
  return {10.0, twips * defaultEnvironment()->settings().pixelsPerInchY / 1440.0};
}

// ---- user actions

void HeadlessTreeView::press(int button, int shift, double x, double y) {
  if (state_->events) state_->events->mouseDown(button, shift, x, y);
}

void HeadlessTreeView::click(int button, double x, double y) {
  press(button, 0, x, y);
  const EnvironmentPtr environment = defaultEnvironment();
  const Settings& s = environment->settings();
  auto hit = hittest(pixelsToTwips(x, s.pixelsPerInchX), pixelsToTwips(y, s.pixelsPerInchY));
  if (!hit) return;
  state_->selected = hit;
  if (state_->events) state_->events->nodeClick(hit);
}

void HeadlessTreeView::typeKey(int keycode, int shift) {
  if (!state_->events) return;
  state_->events->keyDown(keycode, shift);
  state_->events->keyPress(keycode);
}

void HeadlessTreeView::select(int index) {
  state_->selected = item(index);
  if (state_->events) state_->events->nodeClick(state_->selected);
}

void HeadlessTreeView::doubleClick() {
  if (state_->events) state_->events->dblClick();
}

void HeadlessTreeView::toggleCheck(int index) {
  auto n = item(index);
  n->setChecked(!n->checked());
  if (state_->events) state_->events->nodeCheck(n);
}

void HeadlessTreeView::expandNode(int index) {
  auto n = item(index);
  n->setExpanded(true);
  if (state_->events) state_->events->expand(n);
}

void HeadlessTreeView::collapseNode(int index) {
  auto n = item(index);
  n->setExpanded(false);
  for (auto p = state_->selected ? state_->selected->parent() : nullptr; p; p = p->parent())
    if (p == n) state_->selected = n;
  if (state_->events) state_->events->collapse(n);
}

std::optional<std::string> HeadlessTreeView::startDrag() {
  if (state_->oledragmode != 1) return std::nullopt;
  HeadlessDataObject data;
  if (state_->events) state_->events->oleStartDrag(data, 3);
  try {
    return data.getdata(DataObject::text);
  } catch (const WidgetError&) {
    return std::string();
  }
}

bool HeadlessTreeView::dragOver(std::string_view text, double x, double y) {
  if (state_->oledropmode != 1) return false;
  HeadlessDataObject data;
  data.setdata(text, DataObject::text);
  if (state_->events) state_->events->oleDragOver(data, 1, 1, 0, x, y, 2);
  return true;
}

bool HeadlessTreeView::dragDrop(std::string_view text, double x, double y) {
  if (state_->oledropmode != 1) return false;
  HeadlessDataObject data;
  data.setdata(text, DataObject::text);
  if (state_->events) state_->events->oleDragDrop(data, 1, 1, 0, x, y);
  return true;
}

void HeadlessTreeView::completeDrag(int effect) {
  if (state_->events) state_->events->oleCompleteDrag(effect);
}

}  // namespace xc::platform
