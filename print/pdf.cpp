// The drawing of the printed copy: Cairo's PDF surface, Pango's text in
// DejaVu Sans, the QR code as squares from libqrencode's matrix. Every
// length is in millimetres: the context is scaled once from PDF points.
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <qrencode.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "base/no_throw.h"
#include "documents/qr.h"
#include "pki/xml_text.h"
#include "print/print.h"
#include "print/printed_cfe.h"
#include "xml/reader.h"

namespace xc::print {
namespace {

// A PDF point is 1/72 inch and an inch 25.4 mm, so a millimetre is about 2.835 points and A4's 210
// mm about 595.3.
constexpr double kPointsPerMm = 72.0 / 25.4;

// Letters: DejaVu Sans's capitals are 0.729 of its em, so that an em of
// 2.9 mm gives capitals of 2.1 mm (DGI's 2 mm for every text) and one of
// 4.2 mm capitals of 3.06 mm (DGI's 3 mm for the boxes and legends).
constexpr double kBody = 2.9;
constexpr double kLegend = 4.2;
constexpr const char* kFamily = "DejaVu Sans";

// The QR symbol's side and the white kept around it.
constexpr double kQrSide = 26.0;
constexpr double kQrClear = 4.0;

// A paper and its bounds, in millimetres. A height of 0 is more than a size: Copy::roll() tests
// it, and the blocks choose their narrow arrangement by it.
struct Sheet {
  double width, height;  // height 0: as tall as the content (a roll)
  double margin;
  double logoHeight;
};
// With its margins A4 leaves 190 mm for content, the total that the column widths are made for;
// the roll below leaves 70 mm.
constexpr Sheet kA4{210.0, 297.0, 10.0, 22.0};
constexpr Sheet kRoll{80.0, 0.0, 5.0, 16.0};

enum class Align : unsigned char { kLeft, kCenter, kRight };

struct Style {
  double size = kBody;
  bool bold = false;
  Align align = Align::kLeft;
};

// The release function is a template argument and not a stored pointer, so the deleter has no
// state. unique_ptr skips it for a null pointer.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;
void freeQr(QRcode* q) { QRcode_free(q); }
using Qr = std::unique_ptr<QRcode, Freer<QRcode, freeQr>>;
void freeFont(PangoFontDescription* f) { pango_font_description_free(f); }
using Font = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, freeFont>>;
// g_object_unref takes an untyped pointer, which does not match Freer's void (*)(T*); the wrapper
// supplies the typed signature.
void freeObject(PangoLayout* l) { g_object_unref(l); }
using Layout = std::unique_ptr<PangoLayout, Freer<PangoLayout, freeObject>>;
void freeContext(PangoContext* c) { g_object_unref(c); }
using PangoContextPtr = std::unique_ptr<PangoContext, Freer<PangoContext, freeContext>>;

// Cairo hands the PDF over in pieces, in order, and each is appended to the string behind closure.
// That string must outlive the last write, which comes when the surface is finished.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
// Success is reported although the bytes are dropped: a failure would put the measuring surface
// into an error state.
cairo_status_t discard(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// Canvas draws, or only measures, text and boxes at millimetre positions.
class Canvas {
 public:
  // The context is borrowed, not owned, and is scaled here for good. A second Canvas on the same
  // context would scale it again, so each context gets one.
  Canvas(cairo_t* cr, bool draw) : cr_(cr), draw_(draw) {
    cairo_scale(cr_, kPointsPerMm, kPointsPerMm);
    cairo_set_line_width(cr_, 0.25);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinting fits glyphs and their metrics to whole device units. Without it the widths follow
    // the font's outlines, and text measured on one surface breaks into the same lines on the
    // other.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr_, options);
    // Glyphs where the font puts them: Pango rounds their positions to
    // whole units by default, and a unit here is a millimetre.
    context_.reset(pango_cairo_create_context(cr_));
    // The options go to both Cairo and Pango, as Pango lays text out by those of its own context.
    pango_context_set_round_glyph_positions(context_.get(), FALSE);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
  }
  bool drawing() const { return draw_; }
  cairo_t* cr() const { return cr_; }

  // text writes `s` from (x, y) within `width`, wrapped at words; it gives
  // the height the text takes.
  double text(double x, double y, double width, const std::string& s, Style style = {}) {
    // An empty text takes no height, where Pango would give an empty layout the height of one
    // line. The blocks depend on this: they add the result for optional fields without testing
    // them first.
    if (s.empty()) return 0;
    pango_cairo_update_context(cr_, context_.get());
    Layout layout(pango_layout_new(context_.get()));
    Font font(pango_font_description_from_string(kFamily));
    // An absolute size is in the context's units, here millimetres. The plain size setter counts
    // in points and would bring the font resolution into the result.
    pango_font_description_set_absolute_size(font.get(), style.size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    // Pango counts in units of 1/PANGO_SCALE, with PANGO_SCALE at 1024: a width of 100 mm becomes
    // 102400.
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    // Lines break between words where they can, and inside a word that is wider than the line, so
    // that a long unbroken string stays in its column.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), style.align == Align::kRight    ? PANGO_ALIGN_RIGHT
                                             : style.align == Align::kCenter ? PANGO_ALIGN_CENTER
                                                                             : PANGO_ALIGN_LEFT);
    // The CFE's text is UTF-8 as libxml2 read it; an option's (a legend
    // given on the command line) may not be: its bad bytes are replaced.
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
      pango_layout_set_text(layout.get(), s.c_str(), static_cast<int>(s.size()));
    } else {
      // The repaired text is a new allocation that ends in NUL, hence the length of -1 and the
      // g_free after Pango has taken its own copy.
      gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
      pango_layout_set_text(layout.get(), valid, -1);
      g_free(valid);
    }
    int w = 0, h = 0;
    // Layout and size are worked out whether or not anything is drawn. This is what lets draw()
    // plan pages from the measured heights and then paint the same blocks at those heights.
    pango_layout_get_size(layout.get(), &w, &h);
    if (draw_) {
      cairo_move_to(cr_, x, y);
      pango_cairo_show_layout(cr_, layout.get());
    }
    return static_cast<double>(h) / PANGO_SCALE;
  }

  // width gives the width of `s` on one line.
  double width(const std::string& s, Style style) {
    pango_cairo_update_context(cr_, context_.get());
    Layout layout(pango_layout_new(context_.get()));
    // The font must be set up as in text(), or identificationBlock would choose its line break by
    // a width that the printed text does not have.
    Font font(pango_font_description_from_string(kFamily));
    pango_font_description_set_absolute_size(font.get(), style.size * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), s.c_str(), static_cast<int>(s.size()));
    int w = 0, h = 0;
    pango_layout_get_size(layout.get(), &w, &h);
    return static_cast<double>(w) / PANGO_SCALE;
  }

  // The outline is centred on the edge given, so half of the 0.25 mm line falls outside it. Boxes
  // are stroked, not filled, and can be drawn after the text they surround.
  void box(double x, double y, double w, double h) {
    if (!draw_) return;
    cairo_rectangle(cr_, x, y, w, h);
    cairo_stroke(cr_);
  }
  void rule(double x, double y, double w) {
    if (!draw_) return;
    cairo_move_to(cr_, x, y);
    cairo_line_to(cr_, x + w, y);
    cairo_stroke(cr_);
  }

 private:
  cairo_t* cr_;
  bool draw_;
  PangoContextPtr context_;
};

// A block of the copy: it draws itself (or measures) from y and gives its height.
using Block = std::function<double(Canvas&, double y)>;

// What the blocks need in common. It holds references and a borrowed logo surface, so it must not
// outlive the arguments and locals of draw().
struct Copy {
  const PrintedCfe& cfe;
  const PrintOptions& options;
  const Sheet& paper;
  cairo_surface_t* logo = nullptr;
  double left() const { return paper.margin; }
  double width() const { return paper.width - 2 * paper.margin; }
  bool roll() const { return paper.height == 0; }
  // The remainder folds the contingency types onto the ordinary ones: 252 % 100 + 100 is 152 and
  // counts as a boleta, while 101 stays 101 and does not.
  bool boleta() const { int t = cfe.type % 100 + 100; return t >= 151 && t <= 153; }
  bool resguardo() const { return cfe.type == 182 || cfe.type == 282; }
};

// Empty parts leave no separator behind: {"", "B"} gives "B", and {"A", "", "B"} gives "A  B" with
// the default separator.
std::string joined(std::initializer_list<std::string> parts, const char* between = "  ") {
  std::string out;
  for (const std::string& p : parts)
    if (!p.empty()) out += (out.empty() ? "" : between) + p;
  return out;
}

// A label and its value on one row: the label left, the value right.
double row(Canvas& c, double x, double y, double w, const std::string& label, const std::string& value, Style s = {}) {
  Style right = s;
  right.align = Align::kRight;
  // The value gets 45% of the row but 40 mm at most: 33.3 mm of the 74 inside the identification
  // box, 40 of a 100 mm totals row. The label has the rest, less 1 mm between them.
  const double valueW = std::min(w * 0.45, 40.0);
  const double h1 = c.text(x, y, w - valueW - 1, label, s);
  const double h2 = c.text(x + w - valueW, y, valueW, value, right);
  // Either side may wrap, so the taller one sets where the next row starts.
  return std::max(h1, h2);
}

// The logo, scaled to its height bound and to the width given.
double drawLogo(const Copy& copy, Canvas& c, double x, double y, double maxW) {
  if (copy.logo == nullptr) return 0;
  const double pw = cairo_image_surface_get_width(copy.logo), ph = cairo_image_surface_get_height(copy.logo);
  if (pw <= 0 || ph <= 0) return 0;
  // The smaller ratio keeps the logo within both bounds and its proportions intact. On A4, 600 x
  // 300 pixels in 106 mm give min(22/300, 106/600) = 0.0733, a logo of 44 x 22 mm. Small images
  // are enlarged by the same rule.
  const double scale = std::min(copy.paper.logoHeight / ph, maxW / pw);
  if (c.drawing()) {
    // The inner scale makes one pixel one unit. Without the restore, the shift, the scale and the
    // image source would carry over to the text that follows.
    cairo_save(c.cr());
    cairo_translate(c.cr(), x, y);
    cairo_scale(c.cr(), scale, scale);
    cairo_set_source_surface(c.cr(), copy.logo, 0, 0);
    cairo_paint(c.cr());
    cairo_restore(c.cr());
  }
  // The height includes 2 mm of space below and is the same when only measuring; a copy without a
  // logo has neither.
  return ph * scale + 2;
}

// The issuer: logo, name, commercial name, address, further fields.
double issuerBlock(const Copy& copy, Canvas& c, double x, double y, double w) {
  const PrintedCfe& f = copy.cfe;
  // h is the height used so far, and each piece is placed at y + h. Optional fields that are empty
  // add nothing, so the ones after them move up.
  double h = drawLogo(copy, c, x, y, w);
  h += c.text(x, y + h, w, f.issuerName, {kLegend, true});
  h += c.text(x, y + h, w, f.issuerCommercialName, {kBody, true});
  h += c.text(x, y + h, w, f.issuerAddress);
  h += c.text(x, y + h, w, f.issuerCity);
  for (const Field& m : f.issuerMore) h += c.text(x, y + h, w, m.first + ": " + m.second);
  return h;
}

// The CFE's identification, in a box: RUC, type, series and number, date,
// the IdDoc's further fields, currency and rate.
double identificationBlock(const Copy& copy, Canvas& c, double x, double y, double w) {
  const PrintedCfe& f = copy.cfe;
  const double pad = 2;
  const double iw = w - 2 * pad;
  double h = pad;
  // For the boleta types the issuer is the buyer, so the same issuerRuc gets another label;
  // receptorBlock names the other party RUC VENDEDOR to match.
  h += c.text(x + pad, y + h, iw, copy.boleta() ? "RUC COMPRADOR" : "RUC EMISOR", {kLegend, true, Align::kCenter});
  h += c.text(x + pad, y + h, iw, f.issuerRuc, {kLegend, true, Align::kCenter});
  h += 1;
  // A type's name that takes two lines breaks before its "e-", never after.
  std::string name = f.typeName;
  // The blank before the last " e-" becomes the line break: "Nota de Crédito de e-Ticket" splits
  // after "de". A plain "e-Ticket" has no such blank and is left alone, as is a name that fits on
  // one line.
  if (const size_t at = name.rfind(" e-"); at != std::string::npos && c.width(name, {kLegend, true}) > iw)
    name[at] = '\n';
  h += c.text(x + pad, y + h, iw, name, {kLegend, true, Align::kCenter});
  h += c.text(x + pad, y + h, iw, "Serie " + f.series + "   Nº " + f.number, {kLegend, true, Align::kCenter});
  h += 1;
  h += row(c, x + pad, y + h, iw, "Fecha", f.issueDate);
  for (const Field& d : f.document) h += row(c, x + pad, y + h, iw, d.first, d.second);
  // A CFE without a currency is shown in UYU. The title of the totals in draw() applies the same
  // default, and the two must agree.
  std::string currency = f.currency.empty() ? "UYU" : f.currency;
  h += row(c, x + pad, y + h, iw, "Moneda", currency);
  if (!f.rate.empty()) h += row(c, x + pad, y + h, iw, "Tipo de cambio", f.rate);
  h += pad;
  // The box comes last because its height is known only once the content has been laid out.
  c.box(x, y, w, h);
  return h;
}

// A legend in a box of at least 40 x 10 mm, in 3 mm letters.
double legendBox(Canvas& c, double x, double y, double w, const std::string& legend, const std::string& more = "") {
  const double bw = std::min(w, 80.0);
  double h = 2;
  h += c.text(x + 2, y + h, bw - 4, legend, {kLegend, true, Align::kCenter});
  h += c.text(x + 2, y + h, bw - 4, more, {kBody, false, Align::kCenter});
  // h already holds 2 mm above the text; 2 mm more go below, and a short legend is then stretched
  // to the 10 mm minimum.
  h = std::max(h + 2, 10.0);
  c.box(x, y, bw, h);
  return h;
}

// The receptor, or "CONSUMO FINAL".
double receptorBlock(const Copy& copy, Canvas& c, double x, double y, double w) {
  const PrintedCfe& f = copy.cfe;
  // A resguardo without a receptor prints nothing here, and the zero height closes the gap; the
  // other types print the final consumer's box.
  if (!f.hasReceptor) {
    if (copy.resguardo()) return 0;
    return legendBox(c, x, y, w, "CONSUMO FINAL");
  }
  double h = 2;
  const std::string label = copy.boleta() ? "RUC VENDEDOR" : f.receptorDocType.empty() ? "Documento" : f.receptorDocType;
  const Style labelStyle = copy.boleta() ? Style{kLegend, true} : Style{kBody, true};
  // "RUC VENDEDOR" is set in the larger legend letters and needs 40 mm; the document types fit in
  // 24.
  const double lw = copy.boleta() ? 40 : 24;
  const double docH = std::max(c.text(x + 2, y + h, lw, label, labelStyle),
                               c.text(x + 2 + lw, y + h, w - 4 - lw,
                                      joined({f.receptorDoc, f.receptorCountry.empty() ? "" : "(" + f.receptorCountry + ")"}),
                                      labelStyle));
  h += f.receptorDoc.empty() ? 0 : docH;
  h += c.text(x + 2, y + h, w - 4, f.receptorName, {kBody, true});
  h += c.text(x + 2, y + h, w - 4, joined({f.receptorAddress, f.receptorCity}, " - "));
  h += 2;
  c.box(x, y, w, h);
  return h;
}

// The head of every page: issuer and identification, the special CAE's
// legend, the receptor.
double headBlock(const Copy& copy, Canvas& c, double y) {
  // Called once to measure, at y = 0, and again for every page. Its height must depend on the copy
  // alone and not on y, or the page plan would not match what is drawn.
  const double x = copy.left(), w = copy.width();
  double h = 0;
  if (copy.roll()) {
    h += issuerBlock(copy, c, x, y, w) + 2;
    h += identificationBlock(copy, c, x, y + h, w) + 2;
  } else {
    // On A4 the identification box takes 78 mm at the right; with a gap of 6, 190 - 78 - 6 leaves
    // 106 mm for the issuer. The two stand side by side, so the taller counts, where the roll
    // stacks them and adds both.
    const double idW = 78;
    const double a = issuerBlock(copy, c, x, y, w - idW - 6);
    const double b = identificationBlock(copy, c, x + w - idW, y, idW);
    h = std::max(a, b) + 3;
  }
  const PrintedCfe& f = copy.cfe;
  if (!f.specialCae.empty()) {
    const std::string cause = f.specialCaeCause.empty() ? "" : "Causal " + f.specialCaeCause;
    h += legendBox(c, x, y + h, w, f.specialCae, cause) + 2;
  }
  h += receptorBlock(copy, c, x, y + h, w);
  return h + 3;
}

// The columns of a line on A4: description, quantity, unit, price,
// discount or surcharge, amount; their widths out of 190 mm.
struct Column {
  // The titles are UTF-8 literals. The order of the columns is also that of the cells array in
  // lineRow, so a change to one needs the same change to the other.
  const char* title;
  double width;
  Align align;
};
constexpr std::array kColumns = std::to_array<Column>({
    {"Descripción", 0, Align::kLeft},  // what the others leave
    {"Cant.", 17, Align::kRight},
    {"Unid.", 15, Align::kLeft},
    {"P. unitario", 24, Align::kRight},
    {"Desc./Rec.", 20, Align::kRight},
    {"Importe", 26, Align::kRight},
});

std::array<double, kColumns.size()> columnWidths(double total) {
  std::array<double, kColumns.size()> w{};
  double fixed = 0;
  // The loop starts at 1 because the description's 0 is a placeholder. The others take 17 + 15 +
  // 24 + 20 + 26 = 102 mm, which leaves 88 of A4's 190 for the description.
  for (size_t i = 1; i < kColumns.size(); ++i) fixed += w[i] = kColumns[i].width;
  w[0] = total - fixed;
  return w;
}

// cellPad gives the space before a cell's text: a left-aligned column after
// a right-aligned one keeps apart from it.
double cellPad(size_t column) { return column > 0 && kColumns[column].align == Align::kLeft ? 2.5 : 0.5; }

double tableHead(const Copy& copy, Canvas& c, double y) {
  const double x0 = copy.left();
  if (copy.roll()) {
    const double h = row(c, x0, y, copy.width(), "Detalle", "Importe", {kBody, true});
    c.rule(x0, y + h + 0.5, copy.width());
    // The rule lies 0.5 mm under the titles, and 1 mm more keeps the first row off it.
    return h + 1.5;
  }
  const auto widths = columnWidths(copy.width());
  double x = x0, h = 0;
  for (size_t i = 0; i < kColumns.size(); ++i) {
    // Each cell stops 1 mm short of its column's right edge. With cellPad's 2.5 mm before "Unid.",
    // a right-aligned quantity and its unit stand 3.5 mm apart.
    h = std::max(h, c.text(x + cellPad(i), y, widths[i] - 1 - cellPad(i), kColumns[i].title,
                           {kBody, true, kColumns[i].align}));
    x += widths[i];
  }
  c.rule(x0, y + h + 0.5, copy.width());
  return h + 1.5;
}

// The sign tells the two kinds apart in a single column. The discount is looked at first, and a
// line with neither gives an empty cell.
std::string adjustmentOf(const PrintedLine& l) {
  if (!l.discount.empty()) return "-" + l.discount;
  if (!l.surcharge.empty()) return "+" + l.surcharge;
  return {};
}

double lineRow(const Copy& copy, Canvas& c, double y, const PrintedLine& l) {
  const double x0 = copy.left();
  // The line break puts the description under the name within the same cell, so both wrap to the
  // same width.
  const std::string description = l.description.empty() ? l.name : l.name + "\n" + l.description;
  if (copy.roll()) {
    double h = c.text(x0, y, copy.width(), description);
    // Quantity "2", unit "kg" and price "50.00" give "2 kg x 50.00"; a discount of "5" then adds "
    // -5". Without a quantity the unit and the price are left out too, and just the adjustment and
    // the amount remain.
    const std::string detail =
        l.quantity.empty() ? "" : joined({l.quantity, l.unit}, " ") + (l.price.empty() ? "" : " x " + l.price);
    h += row(c, x0 + 3, y + h, copy.width() - 3, joined({detail, adjustmentOf(l)}, "  "), l.amount);
    return h + 0.8;
  }
  const auto widths = columnWidths(copy.width());
  const std::array<std::string, kColumns.size()> cells{description, l.quantity, l.unit,
                                                        l.price,     adjustmentOf(l), l.amount};
  double x = x0, h = 0;
  for (size_t i = 0; i < kColumns.size(); ++i) {
    h = std::max(h, c.text(x + cellPad(i), y, widths[i] - 1 - cellPad(i), cells[i], {kBody, false, kColumns[i].align}));
    x += widths[i];
  }
  // The tallest cell sets the height, as a wrapped description can exceed its neighbours; 0.8 mm
  // separates the rows.
  return h + 0.8;
}

// A titled list of label and value rows (totals, discounts, payments).
double fieldsBlock(const Copy& copy, Canvas& c, double y, const std::string& title, const std::vector<Field>& rows,
                   bool lastBold = false) {
  // No rows means no title and no height, so draw() can list every block without asking which of
  // them the CFE has.
  if (rows.empty()) return 0;
  const double w = copy.roll() ? copy.width() : 100;
  // On A4 the list is 100 mm wide and flush with the right margin: 10 + 190 - 100 puts its left
  // edge at 100 mm. On a roll it fills the width.
  const double x = copy.left() + copy.width() - w;
  double h = 1;
  h += c.text(x, y + h, w, title, {kBody, true});
  c.rule(x, y + h + 0.2, w);
  h += 0.8;
  for (size_t i = 0; i < rows.size(); ++i) {
    // With lastBold the final row is set larger and bold. draw() asks for this for the totals,
    // whose last entry therefore has to be the one to stress.
    const bool bold = lastBold && i + 1 == rows.size();
    h += row(c, x, y + h, w, rows[i].first, rows[i].second, {bold ? kLegend : kBody, bold});
  }
  return h + 1;
}

double linesBlock(const Copy& copy, Canvas& c, double y, const std::string& title, const std::vector<std::string>& rows) {
  // As in fieldsBlock, an empty list leaves no title behind.
  if (rows.empty()) return 0;
  double h = 1;
  h += c.text(copy.left(), y + h, copy.width(), title, {kBody, true});
  for (const std::string& r : rows) h += c.text(copy.left(), y + h, copy.width(), r);
  return h + 1;
}

double adendaBlock(const Copy& copy, Canvas& c, double y) {
  if (copy.cfe.adenda.empty()) return 0;
  double h = 2;
  h += c.text(copy.left() + 2, y + h, copy.width() - 4, "ADENDA", {kBody, true});
  h += c.text(copy.left() + 2, y + h, copy.width() - 4, copy.cfe.adenda);
  h += 2;
  // The frame starts 1 mm below y, and its height is cut by the same 1 mm, so that it ends at y +
  // h. The result adds a further 1 mm to keep the next block clear.
  c.box(copy.left(), y + 1, copy.width(), h - 1);
  return h + 1;
}

// The foot: the QR code in the lower-left corner with the security code
// under it; beside it the legends, the CAE and its range; the CAE's expiry
// in a box. `qr` receives where the symbol went.
double footBlock(const Copy& copy, Canvas& c, double y, const QRcode* code, PrintLayout* qr) {
  const PrintedCfe& f = copy.cfe;
  const double x = copy.left();
  const std::string site =
      isTicketType(f.type) && !copy.options.verifyUrl.empty() ? copy.options.verifyUrl : "www.dgi.gub.uy";
  std::vector<std::string> legends{"Puede verificar comprobante en " + site};
  if (!copy.options.resolution.empty()) legends.push_back(copy.options.resolution);
  // The issuer's standing with IVA, unless a Monotributo issuer's.
  const bool monotributo = f.specialCae.rfind("MONOTRIBUTO", 0) == 0;
  // A text from the CFE itself comes first, for a Monotributo issuer too; just the default "IVA al
  // día" is withheld from one.
  if (!f.ivaAlDia.empty()) legends.push_back(f.ivaAlDia);
  else if (!monotributo) legends.push_back("IVA al día");
  legends.push_back("CAE Nº " + f.caeId);
  legends.push_back("Serie " + f.series + " del " + f.caeFrom + " al " + f.caeTo);

  const double qrX = x + (copy.roll() ? 1 : 0);
  // On A4 this is 10 + 26 + 4 + 2 = 42 mm, which leaves 158 to the right margin. Of these the
  // expiry box takes 64 and a gap 4, hence the 68 taken off for the legends.
  const double besideX = qrX + kQrSide + kQrClear + 2;
  const double besideW = copy.left() + copy.width() - besideX;
  double h = 0;
  // On a roll the legends come first, across the paper; on A4, beside the code.
  double legendsH = 0;
  const double legendX = copy.roll() ? x : besideX;
  const double legendW = copy.roll() ? copy.width() : besideW - 68;
  if (copy.roll()) {
    h += 2;
    for (const std::string& l : legends) h += c.text(legendX, y + h, legendW, l);
    h += 2;
  }
  // The symbol starts below the white space kept above it. Everything beside or under the code is
  // placed from top, and not from y.
  const double top = y + h + kQrClear;
  // The symbol: its modules as squares, with the white around them.
  const double module = kQrSide / code->width;
  if (c.drawing()) {
    cairo_save(c.cr());
    cairo_set_source_rgb(c.cr(), 0, 0, 0);
    // In each byte of the matrix just the lowest bit tells dark from light; the higher bits carry
    // other information and must be masked off. The squares gather in one path that is filled
    // once.
    for (int r = 0; r < code->width; ++r)
      for (int col = 0; col < code->width; ++col)
        if (code->data[r * code->width + col] & 1)
          cairo_rectangle(c.cr(), qrX + col * module, top + r * module, module, module);
    cairo_fill(c.cr());
    cairo_restore(c.cr());
  }
  if (qr != nullptr) {
    qr->qrLeftMm = qrX;
    qr->qrTopMm = top;
    qr->qrSizeMm = kQrSide;
  }
  // The three columns grow separately from top: under for the code and its captions, legendsH for
  // the legends, boxH for the expiry.
  double under = kQrSide + kQrClear;
  under += c.text(qrX - 2, top + under, kQrSide + 4, "Código de seguridad", {kBody, false, Align::kCenter});
  under += c.text(qrX - 2, top + under, kQrSide + 4, f.securityCode, {kLegend, true, Align::kCenter});
  if (!copy.roll())
    for (const std::string& l : legends) legendsH += c.text(legendX, top + legendsH, legendW, l);
  // The CAE's expiry: at the right of the foot.
  const double boxW = copy.roll() ? besideW : 64;
  const double boxX = copy.left() + copy.width() - boxW;
  double boxH = 2;
  // The roll leaves 37 mm beside the code, too little for "Fecha de vencimiento" in these letters,
  // so the line is broken by hand.
  boxH += c.text(boxX + 1, top + boxH, boxW - 2, copy.roll() ? "CAE\nFecha de\nvencimiento" : "CAE\nFecha de vencimiento",
                 {kLegend, true, Align::kCenter});
  boxH += c.text(boxX + 1, top + boxH, boxW - 2, f.caeExpiry, {kLegend, true, Align::kCenter});
  boxH = std::max(boxH + 2, 10.0);
  c.box(boxX, top, boxW, boxH);
  // The height runs from y: the roll's legends, the white above the code, and the tallest of the
  // three columns. legendsH is still 0 on a roll, where h has counted the legends already.
  return h + kQrClear + std::max({under, legendsH, boxH}) + 1;
}

// Pages of the copy: each page's rows [first, last) and trailer blocks.
struct PagePlan {
  // Both ranges are half open, and an empty one has equal ends. Together the pages cover rows and
  // blocks in order, each once.
  size_t firstLine = 0, endLine = 0;
  size_t firstBlock = 0, endBlock = 0;
};

// Works in three passes: it measures every part with a Canvas that does not draw, assigns rows and
// blocks to pages by those heights, and then paints page by page. The same functions serve the
// first and last pass. On failure it gives an empty string, sets *error when there is one, and
// leaves *layout untouched.
std::string draw(const PrintedCfe& cfe, const PrintOptions& options, std::string* error, PrintLayout* layout) {
  const Sheet& paper = options.paper == xc::print::Paper::kRoll80 ? kRoll : kA4;
  Surface logo;
  if (!options.logoFile.empty()) {
    logo.reset(cairo_image_surface_create_from_png(options.logoFile.c_str()));
    // Cairo gives a surface even when the file is missing or is no PNG, so the status has to be
    // asked and not the pointer.
    if (cairo_surface_status(logo.get()) != CAIRO_STATUS_SUCCESS) {
      if (error) *error = "the logo " + options.logoFile + " cannot be read as a PNG image";
      return {};
    }
  }
  // Version 0 lets the library take the smallest symbol that holds the text. Byte mode with case
  // kept matters because a URL may depend on its letter case. The result is null when the text
  // does not fit.
  Qr code(QRcode_encodeString(cfe.qrUrl.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code || code->width <= 0) {
    if (error) *error = "the QR code of " + cfe.qrUrl + " cannot be made";
    return {};
  }
  Copy copy{cfe, options, paper, logo.get()};

  // This is the order of printing. The foot must stay last, since the painting loop knows it by
  // its position. The blocks capture locals by reference and so can be used only inside this call.
  std::vector<Block> trailer;
  trailer.push_back([&](Canvas& c, double y) { return linesBlock(copy, c, y, "Referencias", cfe.references); });
  trailer.push_back([&](Canvas& c, double y) {
    return fieldsBlock(copy, c, y, "Descuentos y recargos", cfe.adjustments);
  });
  trailer.push_back([&](Canvas& c, double y) { return fieldsBlock(copy, c, y, "Retenciones y percepciones", cfe.retentions); });
  trailer.push_back([&](Canvas& c, double y) { return fieldsBlock(copy, c, y, "Totales (" + (cfe.currency.empty() ? std::string("UYU") : cfe.currency) + ")", cfe.totals, true); });
  trailer.push_back([&](Canvas& c, double y) { return fieldsBlock(copy, c, y, "Medios de pago", cfe.payments); });
  trailer.push_back([&](Canvas& c, double y) { return adendaBlock(copy, c, y); });
  // footBlock writes the symbol's place here while measuring too, with y = 0. The painting pass
  // overwrites it, so the value is right only after the pages are drawn.
  PrintLayout where;
  trailer.push_back([&](Canvas& c, double y) { return footBlock(copy, c, y, code.get(), &where); });

  // Measure every part once, on a surface that writes nothing.
  Surface scratch(cairo_pdf_surface_create_for_stream(discard, nullptr, paper.width * kPointsPerMm, 100));
  Context scratchCr(cairo_create(scratch.get()));
  if (cairo_status(scratchCr.get()) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = "Cairo cannot make a PDF surface";
    return {};
  }
  // Measuring runs on a PDF surface with the same scale and font options as the real one, so the
  // heights found here hold there.
  Canvas measure(scratchCr.get(), false);
  const double headH = headBlock(copy, measure, 0);
  const double tableH = cfe.lines.empty() ? 0 : tableHead(copy, measure, 0);
  std::vector<double> lineH, blockH;
  for (const PrintedLine& l : cfe.lines) lineH.push_back(lineRow(copy, measure, 0, l));
  for (const Block& b : trailer) blockH.push_back(b(measure, 0));
  const double pageNumberH = kBody * 1.4;

  // Lay the rows and blocks out on pages.
  std::vector<PagePlan> pages;
  double height = paper.height;
  if (copy.roll()) {
    // The roll is a single page with all rows and blocks. Its height is the sum of the parts and
    // both margins, so nothing needs to be split.
    pages.push_back({0, cfe.lines.size(), 0, trailer.size()});
    double total = paper.margin + headH + tableH + paper.margin;
    for (double h : lineH) total += h;
    for (double h : blockH) total += h;
    height = std::max(total, 150.0);  // DGI's smallest copy: 15 cm
  } else {
    // Room for the page number is kept on every page, as the number of pages is not known until
    // the plan is done. The rows and blocks may reach down to 297 - 10 = 287 mm.
    const double top = paper.margin + pageNumberH + headH;
    const double bottom = paper.height - paper.margin;
    size_t line = 0, block = 0;
    while (line < cfe.lines.size() || block < trailer.size()) {
      PagePlan plan{line, line, block, block};
      double y = top;
      // The table's head is counted just for a page that has rows. The first row of a page is then
      // taken even if it does not fit; otherwise the loop would make empty pages without
      // advancing.
      if (line < cfe.lines.size()) y += tableH;
      while (line < cfe.lines.size() && (y + lineH[line] <= bottom || line == plan.firstLine)) y += lineH[line++];
      plan.endLine = line;
      // Blocks start once the last row is placed, on the same page if there is room. A block too
      // tall for the space left moves to a new page, unless the page has neither row nor block
      // yet: then it is taken so that the plan advances.
      if (line == cfe.lines.size())
        while (block < trailer.size() && (y + blockH[block] <= bottom || (block == plan.firstBlock && plan.firstLine == line)))
          y += blockH[block++];
      plan.endBlock = block;
      pages.push_back(plan);
      if (pages.size() > 10000) break;  // a page holds at least one row or block
    }
  }

  std::string pdf;
  // The surface is sized in points, while the Canvas on it works in millimetres. pdf is declared
  // before the surface and so outlives it, as the writes through appendTo require.
  Surface surface(cairo_pdf_surface_create_for_stream(appendTo, &pdf, paper.width * kPointsPerMm, height * kPointsPerMm));
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE,
                                 (cfe.typeName + " " + cfe.series + " " + cfe.number).c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "xcrypto");
  Context cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("Cairo cannot make the PDF: ") + cairo_status_to_string(cairo_status(cr.get()));
    return {};
  }
  Canvas canvas(cr.get(), true);
  for (size_t p = 0; p < pages.size(); ++p) {
    const PagePlan& plan = pages[p];
    double y = paper.margin;
    // A single page carries no number, and its content starts 4.06 mm higher than planned. Heights
    // are used up from there, so what was planned to fit still does.
    if (pages.size() > 1) {
      canvas.text(paper.margin, y, copy.width(),
                  "Página " + std::to_string(p + 1) + " de " + std::to_string(pages.size()),
                  {kBody, false, Align::kRight});
      y += pageNumberH;
    }
    y += headBlock(copy, canvas, y);
    // Pages that hold trailer blocks alone repeat the copy's head but not the table's.
    if (plan.firstLine < plan.endLine) y += tableHead(copy, canvas, y);
    for (size_t i = plan.firstLine; i < plan.endLine; ++i) y += lineRow(copy, canvas, y, cfe.lines[i]);
    // On A4 the foot is pushed down to the bottom margin: with a height of 50 mm it starts at 297
    // - 10 - 50 = 237. The max leaves it where it is when the blocks before it already reach
    // further.
    for (size_t b = plan.firstBlock; b < plan.endBlock; ++b) {
      // The foot stands at the bottom of the last page.
      if (b + 1 == trailer.size() && !copy.roll()) y = std::max(y, paper.height - paper.margin - blockH[b]);
      y += trailer[b](canvas, y);
    }
    cairo_show_page(cr.get());
  }
  // The context is dropped first, then finish writes the end of the PDF into the string. Until
  // then the document is incomplete, and a return without it would lose the tail.
  cr.reset();
  cairo_surface_finish(surface.get());
  // Cairo keeps the first error in the surface, so one test at the end covers the writing of all
  // the pages.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = std::string("Cairo could not write the PDF: ") + cairo_status_to_string(cairo_surface_status(surface.get()));
    return {};
  }
  if (layout != nullptr) {
    *layout = where;
    layout->widthMm = paper.width;
    layout->heightMm = height;
    layout->pages = static_cast<int>(pages.size());
    // Type, series and number joined by hyphens, such as "101-A-25".
    layout->name = std::to_string(cfe.type) + "-" + cfe.series + "-" + cfe.number;
  }
  return pdf;
}

// The CFEs of a document read as outside input.
struct ReadDocument {
  // The pointers in cfes lead into the tree held by reading, so the two travel together and the
  // nodes must not be used after this object is gone.
  xml::Reading reading;
  std::vector<const xmlNode*> cfes;
};

std::optional<ReadDocument> readDocument(std::string_view document, std::string* error) {
  std::string why;
  // The bytes are brought to UTF-8 before parsing, so a fault in the encoding gets a message of
  // its own and is not reported as bad XML.
  const std::optional<std::string> text = pki::xmlTextToUtf8(document, &why);
  if (!text) {
    if (error) *error = "the document's bytes do not follow its encoding: " + why;
    return std::nullopt;
  }
  ReadDocument out;
  out.reading = xml::read(*text);
  // Both are tested because the tree is dereferenced next: a reading counts only without a refusal
  // and with a document.
  if (out.reading.refusal != xml::Refusal::kNone || !out.reading.doc) {
    if (error) *error = "the document is not well-formed XML: " + out.reading.last.message;
    return std::nullopt;
  }
  out.cfes = cfeElements(out.reading.doc.get());
  return out;
}

}  // namespace

// Names match exactly, in lower case. An unknown one leaves *paper as it was, so a caller's
// default survives the failure.
bool paperNamed(std::string_view name, xc::print::Paper* paper) {
  if (name == "a4") *paper = xc::print::Paper::kA4;
  else if (name == "roll80") *paper = xc::print::Paper::kRoll80;
  else return false;
  return true;
}

// The order runs from user to used: Pango's default font map, then Cairo's static data, then
// Fontconfig beneath both. No surface, context or layout may be alive at this point, and no other
// thread may be drawing.
void releaseDrawingCaches() {
  pango_cairo_font_map_set_default(nullptr);
  cairo_debug_reset_static_data();
  FcFini();
}

long cfeCount(std::string_view document) {
  return noThrow(
      [&]() -> long {
        const std::optional<ReadDocument> read = readDocument(document, nullptr);
        // A document that reads well but holds no CFE gives 0, distinct from the -1 of one that
        // cannot be read.
        return read ? static_cast<long>(read->cfes.size()) : -1;
      },
      -1L);
}

std::string printPdf(std::string_view document, std::size_t index, const PrintOptions& options, std::string* error,
                     PrintLayout* layout) {
  return noThrow(
      [&]() -> std::string {
        const std::optional<ReadDocument> read = readDocument(document, error);
        if (!read) return {};
        // The index counts from 0 and the message from 1: asking for index 2 of a document with
        // two CFEs reports number 3.
        if (index >= read->cfes.size()) {
          if (error) *error = "the document holds no CFE number " + std::to_string(index + 1);
          return {};
        }
        PrintedCfe cfe;
        if (!readPrintedCfe(read->cfes[index], &cfe, error)) return {};
        // These two take the document as it was given and find the CFE by its index again, so
        // their order of CFEs must be that of cfeElements; otherwise the code would belong to
        // another CFE than the text.
        cfe.qrUrl = cfeQrUrl(document, index);
        cfe.securityCode = cfeSecurityCode(document, index);
        // Tested before drawing because a copy without its QR code is not to be made; draw()
        // relies on the URL being there.
        if (cfe.qrUrl.empty()) {
          if (error) *error = "the CFE lacks a field of its QR code (RUC, type, series, number, amount, TmstFirma, DigestValue)";
          return {};
        }
        return draw(cfe, options, error, layout);
      },
      std::string());
}

}  // namespace xc::print
