// The class library's containers driven by a stream of operations, the
// owner's writes to their public fields among them, under a small cell
// bound. Every failure must be the library's own error (a crash, another
// exception or an allocation past the bound is a finding), and a stack whose
// fields the owner left alone gives back what was pushed, last first.
//
// Input: operations of one byte each, followed by their argument bytes.
#include <string>
#include <vector>

#include "platform/settings.h"
#include "support.h"
#include "zorv/containers.h"

namespace {

using xcfuzz::check;
namespace z = xc::zorv;

// A value of one of the kinds, chosen by a byte.
z::value valueOf(xcfuzz::Input& in) {
  unsigned char b = in.byte();
  switch (b % 5) {
    case 0: return z::value(b & 8 ? true : false);
    case 1: return z::value(static_cast<int>(in.byte()) - 100);
    case 2: return z::value(std::string(in.line(6)));
    case 3: return z::value(z::date{std::chrono::year{2000 + b % 40}, std::chrono::month{1u + b % 12}, std::chrono::day{1}});
    default: return z::value(std::make_shared<int>(b));
  }
}

// A small signed number, often out of range on purpose.
int number(xcfuzz::Input& in) {
  unsigned char b = in.byte();
  if (b == 0xFF) return 2147483647;
  if (b == 0xFE) return -2147483647 - 1;
  return static_cast<int>(static_cast<signed char>(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xc::platform::settings().maxContainerCells = 4096;
  xcfuzz::Input in(data, size);
  z::stack s;
  z::collection c;
  z::array a;
  std::vector<z::value> model;  // the stack's items while its fields are untouched
  bool modelValid = true;
  for (int steps = 0; !in.empty() && steps < 256; ++steps) {
    const unsigned char op = in.byte();
    try {
      switch (op % 20) {
        case 0: {
          z::value v = valueOf(in);
          s.push(v);
          if (modelValid) model.push_back(v);
          break;
        }
        case 1: {
          if (modelValid && model.empty()) check(s.isempty(), "an empty stack is empty");
          z::value v = s.pop();
          if (modelValid) {
            check(!model.empty() && model.back() == v, "pop gives the last value pushed");
            model.pop_back();
          }
          break;
        }
        case 2: s.empty(); model.clear(); break;
        case 3: {
          int n = number(in);
          int* field[] = {&s.tope, &s.paso, &s.capacidad};
          *field[op / 20 % 3] = n;
          modelValid = false;
          break;
        }
        case 4: { z::value k = valueOf(in); c.add(k, valueOf(in)); break; }
        case 5: c.find(valueOf(in)); break;
        case 6: c.item(number(in)); break;
        case 7: c.empty(); break;
        case 8: {
          int n = number(in);
          int* field[] = {&c.tope, &c.paso, &c.capacidad};
          *field[op / 20 % 3] = n;
          break;
        }
        case 9: { int r = number(in), col = number(in); a.set(r, col, valueOf(in)); break; }
        case 10: { int r = number(in); a.get(r, number(in)); break; }
        case 11: a.checksize(number(in)); break;
        case 12: { z::value v = valueOf(in); int col = number(in); a.find(v, col); break; }
        case 13: { int col = number(in), count = number(in); a.sort(col, count, in.byte() & 1); break; }
        case 14: if (op & 0x20) a.inscol(number(in)); else a.delcol(number(in)); break;
        case 15: { int r = number(in), col = number(in); a.addto(r, col, valueOf(in)); break; }
        case 16: { int from = number(in); a.cprow(from, number(in)); break; }
        case 17: {
          int n = number(in);
          int* field[] = {&a.rows, &a.step, &a.columns, &a.tope};
          *field[op / 20 % 4] = n;
          break;
        }
        case 18: {
          std::vector<std::vector<z::value>> source(in.byte() % 6);
          for (auto& row : source) row.resize(in.byte() % 6);
          a.copy(source);
          break;
        }
        default: {
          z::array b = a.clone();
          check(b.cells == a.cells, "clone copies the storage");
          (void)b.dump();
          a.assign(number(in), valueOf(in), valueOf(in), valueOf(in));
          break;
        }
      }
    } catch (const z::error&) {
      // the library's own failure: the container is left as it was
    }
  }
  xc::platform::resetSettings();
  return 0;
}
