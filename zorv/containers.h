// Growable containers of the screens: stack, collection and array.
//
// They grow in fixed steps and count positions from 1. Every field is public:
// owners read `tope` and the size fields directly. A cell never written holds
// false. Storage accesses are checked against the storage itself, so an owner
// who writes a field does not make an operation read outside it, and no value
// of a field makes an operation overflow.
//
// Cell bound: no container's storage grows past the installation's setting
// xc::platform::settings().maxContainerCells (a collection's row is 2 cells);
// a growth past it fails with the container's error before anything is
// allocated, so a wild row number or step never runs the process out of
// memory. A cell is one value (40 bytes on a 64-bit build): the default bound
// of 100,000,000 cells is about 4 GB.
//
// Not thread-safe: one thread. What this header declares belongs to the thread
// of the screen (with Qt, the thread of the QApplication) and is used from that
// thread alone.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "value.h"
#include "../xcrypto_export.h"

namespace xc::zorv {

// stack: last in, first out.
class XCRYPTO_EXPORT stack {
 public:
  int tope = 0;                     // items held; the top one is at position tope
  int paso = 10;                    // growth and shrink step, in cells
  int capacidad = 10;               // cells in the storage
  std::vector<value> vector = std::vector<value>(10);  // the items, bottom first

  // push adds a value on top, growing the storage by `paso` cells when full.
  // It raises error when the storage is full and `paso` is not positive or
  // the growth passes the cell bound, and when `tope` lies outside the
  // storage; the stack is then left as it was.
  void push(value v);

  // pop removes the top value and gives it, then gives back one step of
  // storage when `paso` or more cells stand unused (never below `paso`).
  // It raises error on an empty stack, a `tope` past the storage, or a
  // `capacidad` whose step back passes the cell bound; the stack is then left
  // as it was.
  value pop();

  // isempty is true when `tope` is 0.
  bool isempty() const { return tope == 0; }

  // empty makes the stack empty with `paso` fresh cells. It raises error,
  // leaving the stack as it was, for a negative `paso` or one past the cell
  // bound.
  void empty();
};

// collection: key and data pairs in order of addition, searched by key.
class XCRYPTO_EXPORT collection {
 public:
  struct pair {
    value key;   // column 1
    value data;  // column 2
  };

  int tope = 0;                    // pairs held
  int paso = 10;                   // growth step, in rows
  int capacidad = 10;              // rows in the storage
  std::vector<pair> vector = std::vector<pair>(10);  // the pairs, in order of addition

  // add appends a pair after the last one, growing the storage by `paso`
  // rows when full. It raises error when the storage is full and `paso` is
  // not positive or the growth passes the cell bound, and when `tope` lies
  // outside the storage; the collection is then left as it was.
  void add(value key, value data);

  // find gives the position of the first pair whose key equals `key` by
  // prefix comparison (a stored ABCD is found by ABC, and the empty text
  // finds any text), or 0 when none does. It raises error when a key of
  // another type is met before a match.
  int find(const value& key) const;

  // item gives the data at `position`: the pair's data for 1 to `tope`,
  // false for a row of the storage past `tope`. It raises error for a
  // position outside the storage.
  const value& item(int position) const;

  // empty removes all pairs, leaving `paso` fresh rows. It raises error,
  // leaving the collection as it was, for a negative `paso` or one past the
  // cell bound.
  void empty();
};

// array_error is what array raises: its what() is the composed diagnostic
// text (the caught failure's message, the dimensions, the arguments, a dump);
// cause() gives the caught failure's message alone.
class XCRYPTO_EXPORT array_error : public error {
 public:
  array_error(const std::string& text, std::string cause) : error(text), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// array: a table of cells that grows by rows on demand.
//
// Any failure inside an operation (a row or column outside the storage,
// values of two types compared, an addition a cell cannot take, a storage
// beyond the cell bound) is raised to the caller as array_error. Every
// operation that makes sure of a row fails as checksize does.
class XCRYPTO_EXPORT array {
 public:
  int rows = 1;     // rows in the storage
  int step = 10;    // growth step, in rows
  int columns = 1;  // columns in the storage
  int tope = 0;     // highest row made sure of by checksize: the rows in use
  // The storage, row by row (called "array" by the screens; a member cannot
  // bear its class's name here): always `rows` rows of `columns` cells.
  std::vector<std::vector<value>> cells = std::vector<std::vector<value>>(1, std::vector<value>(1));

  // The array is made with `rows` rows and `columns` columns; 0 counts as 1.
  // It raises array_error for a negative size or one past the cell bound.
  explicit array(int rows = 0, int columns = 0);

  // set makes sure of `row`, then writes the cell. It raises array_error for
  // a row below 1 or a column outside 1 to `columns`.
  void set(int row, int column, value v);

  // get gives the cell; column 0 counts as 1. The row is not made sure of:
  // it raises array_error for a row or column outside the storage.
  const value& get(int row, int column = 0) const;

  // assign makes sure of `row`, then writes its cells 1 to `columns` (at
  // most 18) from the values in order, false where a value is not passed.
  // Columns past 18 keep their cells. It raises array_error for a row below 1.
  template <class... V>
    requires(sizeof...(V) >= 1 && sizeof...(V) <= 18)
  void assign(int row, V&&... values) {
    assignValues(row, {value(std::forward<V>(values))...});
  }

  // checksize makes sure the storage holds `row`, growing `rows` by `step`
  // until it does, and raises `tope` to `row`. It raises array_error, before
  // anything is allocated and with `rows` and the storage as they were, when
  // `step` is not positive or the grown storage would pass the cell bound (a
  // wild row number such as 2^31 - 1 does) or hold fewer than 1 row or column.
  void checksize(int row);

  // find gives the first row, 1 to `limit` (default `tope`), whose cell in
  // `column` (0 counts as 1) equals `v` by exact comparison (ABC finds
  // "ABC  " but not "ABCD"), or 0. It raises array_error when a cell of
  // another type is met before a match or a row lies outside the storage.
  int find(const value& v, int column = 0, std::optional<int> limit = std::nullopt) const;

  // sort reorders whole rows 1 to `count` by the cells in `column` (0 counts
  // as 1); count -1 covers every row of the storage, past `tope` too, and 0
  // does nothing. Order 0 is ascending, any other descending. Cells of
  // different types order as boolean, number, date, text, object; equal rows
  // keep their order; texts order byte by byte, so letter case counts. It
  // raises array_error for a column or count outside the storage.
  void sort(int column = 0, int count = -1, int order = 0);

  // copy makes a copy of `source` the whole storage, with its dimensions
  // (rows shorter than the longest are filled out with false); `tope` keeps
  // its value. A one-dimensional source gives one column. It raises
  // array_error for an empty source or one past the cell bound.
  void copy(const std::vector<std::vector<value>>& source);
  void copy(std::span<const value> source);

  // cprow makes sure of `destination`, then copies every cell of `source`
  // over it. It raises array_error for a source row outside the storage.
  void cprow(int source, int destination);

  // addto makes sure of `row`, then replaces the cell by the cell plus `v`:
  // numbers are summed, texts joined. It raises array_error when the cell
  // holds another type (a never-written cell holds false, which takes no
  // addition) or the position is outside the storage.
  void addto(int row, int column, const value& v);

  // inscol inserts a column of false cells at `column` (1 to `columns` + 1),
  // moving later columns one to the right. It raises array_error outside, or
  // when the wider storage would pass the cell bound.
  void inscol(int column);

  // delcol removes `column`, moving later columns one to the left. It raises
  // array_error outside the storage or for the only column.
  void delcol(int column);

  // clone gives a new array with a copy of the storage, `rows` and
  // `columns`; its `tope` is 0 and its `step` the initial one.
  array clone() const;

  // dump gives one line per row 1 to 10 at most: the row number in two
  // digits, ": ", then each cell's display text followed by "; ", then a
  // line feed. An object reference shows as "object".
  std::string dump() const;

 private:
  void assignValues(int row, std::initializer_list<value> values);
  void grow(int row);
  value& cell(int row, int column);
  const value& cell(int row, int column) const;
  static void checkShape(long long rows, long long columns);
  void reshape(long long rows);
  [[noreturn]] void fail(const std::string& cause, std::optional<int> row, std::optional<int> column) const;
  template <class F>
  decltype(auto) guarded(F&& body, std::optional<int> row = {}, std::optional<int> column = {}) const;
};

}  // namespace xc::zorv
