/*
 * Builds every skin picture of the console in code instead of loading image files. A table maps
 * numeric picture ids to a Picture recipe: its kind, design size, language, captions, state,
 * colours and fader geometry. The constructor fills this table through three register methods,
 * mostly via AddButtonSet(), which copies one base recipe into the normal, hover and pressed ids.
 * Pixmap() looks up a recipe and renders it at the requested device ratio, with results cached per
 * id, ratio and language. Render() hands each kind to one painter routine below, and these share
 * DrawButtonBody(), DrawLed() and DrawLabel(). The static Font(), Colour() and Palette() give
 * hand-painted windows the same faces and colours as the pictures.
 */
#include "ui/widgets/skin.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>

#include "ui/widgets/layout_zoom.h"

namespace zorvan {
namespace {

// Language codes as Picture::language stores them. Pick(), LangOf() and Pixmap() test only for
// kZh, so any other language value falls through to the English caption.
constexpr int kZh = 0;
constexpr int kEn = 1;
// Marks a picture whose captions follow the language the caller passes in, not a language fixed at
// registration.
constexpr int kShared = -1;

using Picture = SkinFactory::Picture;
using Kind = SkinFactory::Kind;
using State = SkinFactory::State;
using Mark = SkinFactory::ScaleMark;

// Curve colours of the response graph, so a show button carries its channel's colour.
const QColor kInputCurve[8] = {{0, 255, 255},   {223, 18, 123}, {2, 123, 192},   {255, 255, 0},
                               {255, 102, 102}, {153, 0, 153},  {153, 255, 0},   {255, 153, 204}};
// Indexed by channel 0 to 7 in RegisterStrips(): input show buttons take kInputCurve[n] and output
// ones kOutputCurve[n].
const QColor kOutputCurve[8] = {{255, 0, 0},   {0, 192, 0},   {128, 128, 192}, {255, 64, 255},
                                {0, 192, 192}, {192, 168, 0}, {125, 128, 0},   {0, 0, 255}};

// zh falls back to en when it is empty. A caption written once ("HELP", "OFF") therefore reads the
// same in both languages, and shared pictures only need both strings where they differ.
Picture Make(Kind kind, QSize size, int language, const QString& en = {}, const QString& zh = {}) {
  Picture s;
  s.kind = kind;
  s.size = size;
  s.language = language;
  s.en = en;
  // Chinese-only pictures pass an empty en and a non-empty zh, so here zh is kept and en stays
  // empty.
  s.zh = zh.isEmpty() ? en : zh;
  return s;
}

// The margins narrow the knob's travel, which KnobCentre() maps codes onto. left is also the width
// of the scale column to the left of the groove, and top is the height of the title area
// RenderTrack() draws.
Picture Fader(QSize size, int left, int top, int right, int bottom, QSize knob, int range,
           std::vector<Mark> marks) {
  Picture s = Make(Kind::kFaderTrack, size, kShared);
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
  s.knob = knob;
  s.range = range;
  s.marks = std::move(marks);
  return s;
}

// active and selected only change the cap's colours in RenderKnob(). size should match the knob
// size of the track it rides, because the track's travel is computed from that knob height.
Picture Knob(QSize size, bool active, bool selected = false) {
  Picture s = Make(Kind::kFaderKnob, size, kShared);
  s.active = active;
  s.selected = selected;
  return s;
}

// Gain scales in raw codes: strips and channel faders (dB = code / 10 - 30).
std::vector<Mark> GainMarks(bool labels) {
  // Worked through the dB rule: code 420 gives 42 - 30 = +12 dB, code 300 gives 0 dB and code 0
  // gives -30 dB. Without labels the ticks and their major/minor lengths stay, and only the text
  // is empty.
  return {{420, labels ? "+12" : "", true}, {300, labels ? "0" : "", true}, {200, labels ? "-10" : "", false},
          {100, labels ? "-20" : "", false}, {0, labels ? "-30" : "", true}};
}

// second selects the lower caption line (en2/zh2), which fader titles use. A picture fixed to one
// language ignores `language` entirely.
QString Pick(const Picture& s, int language, bool second = false) {
  int lang = s.language == kShared ? language : s.language;
  if (second) return lang == kZh ? s.zh2 : s.en2;
  return lang == kZh ? s.zh : s.en;
}

// Resolves the language used for font choice the same way Pick() resolves the caption, so text and
// face always agree.
int LangOf(const Picture& s, int language) { return s.language == kShared ? language : s.language; }

// Starts at pixelSize and steps down one pixel at a time until the text's advance fits `width`,
// stopping at 6 even if it still overflows. Example: a caption 40 px wide at 12 px that must fit
// 32 px shrinks roughly in proportion, to about 9 or 10 px.
QFont FitFont(const QString& text, int width, int pixelSize, bool bold, int language) {
  QFont f = SkinFactory::Font(pixelSize, bold, language);
  while (pixelSize > 6 && QFontMetrics(f).horizontalAdvance(text) > width) {
    --pixelSize;
    f.setPixelSize(pixelSize);
  }
  return f;
}

// Empty text draws nothing, so callers can pass captions that one language leaves empty.
void DrawLabel(QPainter& p, const QRectF& r, const QString& text, int pixelSize, bool bold, int language,
               const QColor& colour) {
  if (text.isEmpty()) return;
  // Two pixels of slack keep glyph edges off the rectangle's sides, where the centred text would
  // otherwise touch the button border.
  p.setFont(FitFont(text, int(r.width()) - 2, pixelSize, bold, language));
  // A faint drop shadow keeps small labels legible on the gradients.
  p.setPen(QColor(0, 0, 0, 150));
  // The shadow copy sits 1 px lower and is drawn first, so the coloured text lands on top of it.
  p.drawText(r.translated(0, 1), Qt::AlignCenter | Qt::TextSingleLine, text);
  p.setPen(colour);
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

// Button body for the four states; `lit` paints the face in `litColour` (checked select buttons).
void DrawButtonBody(QPainter& p, const QRectF& outer, State state, bool lit, const QColor& litColour,
                    bool selected) {
  // Insetting by half a pixel puts the 1 px outline on pixel centres, so it stays crisp instead of
  // spreading across two pixel rows.
  QRectF r = outer.adjusted(0.5, 0.5, -0.5, -0.5);
  // Short faces get a smaller corner: a 16 px high button gets a radius of 3.5, and an 8 px high
  // one gets 2.
  const qreal radius = std::min<qreal>(3.5, r.height() / 4);
  QColor top, bottom;
  switch (state) {
    case State::kNormal: top = QColor(70, 78, 94); bottom = QColor(44, 50, 62); break;
    case State::kHover: top = QColor(86, 96, 116); bottom = QColor(54, 61, 76); break;
    case State::kPressed: top = QColor(32, 36, 45); bottom = QColor(48, 54, 66); break;
    case State::kDisabled: top = QColor(44, 47, 54); bottom = QColor(36, 39, 45); break;
  }
  // A lit face replaces the state gradient with shades of litColour. Hover first lightens the base
  // colour by 15 percent, so hover still shows on a checked button.
  if (lit) {
    QColor c = litColour;
    if (state == State::kHover) c = c.lighter(115);
    top = c.lighter(125);
    bottom = state == State::kPressed ? c.darker(150) : c.darker(120);
    // A pressed lit face has its dark end on top, which reads as pushed in, the same as the unlit
    // pressed gradient.
    if (state == State::kPressed) std::swap(top, bottom);
  }
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(10, 12, 16), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, radius, radius);
  // The bevel line is left off pressed and disabled faces, because both are meant to look flat or
  // sunk.
  if (state != State::kPressed && state != State::kDisabled) {
    // Top bevel.
    p.setPen(QPen(QColor(255, 255, 255, lit ? 90 : 40), 1));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1), QPointF(r.right() - radius, r.top() + 1));
  }
  // The inner ring takes the accent colour for a selected strip even while hovered. Hovering
  // raises its opacity from 170 to 220.
  if (state == State::kHover || selected) {
    QColor edge = selected ? SkinFactory::Colour(SkinColour::kAccent) : SkinFactory::Colour(SkinColour::kHighlight);
    edge.setAlpha(state == State::kHover ? 220 : 170);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  }
}

// radius is the lamp body's radius. When the lamp is lit, a halo 2.2 times wider fades to
// transparent around it.
void DrawLed(QPainter& p, const QPointF& c, qreal radius, bool on, const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing, true);
  if (on) {
    QRadialGradient glow(c, radius * 2.2);
    QColor halo = colour;
    halo.setAlpha(110);
    glow.setColorAt(0, halo);
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, radius * 2.2, radius * 2.2);
    // The body gradient's focus is shifted up and left by a third of the radius, which gives the
    // lamp a highlight.
    QRadialGradient body(c - QPointF(radius / 3, radius / 3), radius * 1.2);
    body.setColorAt(0, colour.lighter(170));
    body.setColorAt(1, colour);
    p.setBrush(body);
  } else {
    // An unlit lamp keeps a dark tint of its colour. For kLedGreen (62, 224, 110) each channel
    // becomes value / 5 + 14, giving (26, 58, 36).
    p.setBrush(QColor(colour.red() / 5 + 14, colour.green() / 5 + 14, colour.blue() / 5 + 14));
  }
  p.setPen(QPen(QColor(8, 9, 12), 1));
  p.drawEllipse(c, radius, radius);
}

// Dark text is used on a lit face because the lit face is bright. Disabled text is a fixed grey,
// whatever the lit flag.
QColor TextColour(State state, bool lit) {
  if (state == State::kDisabled) return QColor(104, 110, 122);
  if (lit) return QColor(18, 20, 24);
  return SkinFactory::Colour(SkinColour::kText);
}

// Two faces exist. A non-empty en2 selects the symbol-over-caption face, and only whether en2 is
// empty matters, not its text; otherwise one centred caption fills the face.
void RenderButton(QPainter& p, const Picture& s, int language) {
  const QRectF r(0, 0, s.size.width(), s.size.height());
  // A checked button lights only when it has a swatch and is enabled. Checked buttons without a
  // swatch look like unchecked ones.
  const bool lit = s.checked && s.swatch.isValid() && s.state != State::kDisabled;
  DrawButtonBody(p, r, s.state, lit, s.swatch, s.selected);
  // The caption and symbol move down one pixel while the face is pressed.
  const qreal shift = s.state == State::kPressed ? 1 : 0;
  const int lang = LangOf(s, language);
  const QString text = Pick(s, language);
  if (!s.en2.isEmpty()) {
    // Two-part face: a small matrix symbol above the caption.
    // The symbol keeps clear of the caption below it however tall the face is.
    const qreal cell = std::min(r.width(), r.height() * 0.6) / 10.0;
    // The grid spans 7.4 cells: three strides of 2 cells plus a 1.4-cell square. Starting 3.7
    // cells left of centre therefore centres it: 22.5 - 8.21 = 14.29.
    const QPointF o(r.center().x() - cell * 3.7, r.height() * 0.14 + shift);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) {
        // Checked lights both diagonals, which forms an X. Unchecked leaves all sixteen squares
        // off.
        bool on = s.checked ? (row == col || row + col == 3) : false;
        p.setBrush(on ? SkinFactory::Colour(SkinColour::kLedGreen)
                      : (s.state == State::kDisabled ? QColor(60, 64, 72) : QColor(130, 140, 158)));
        p.drawRoundedRect(QRectF(o.x() + col * cell * 2, o.y() + row * cell * 2, cell * 1.4, cell * 1.4), 1, 1);
      }
    DrawLabel(p, QRectF(0, r.height() * 0.66 + shift, r.width(), r.height() * 0.26), text, 11, true, lang,
              TextColour(s.state, false));
    return;
  }
  // An explicit caption_px keeps one size across a row of buttons. Without it the size is 62
  // percent of the height, capped at 12: 23 px gives 12 and 16 px gives 9. FitFont() can still
  // shrink it further.
  DrawLabel(p, r.adjusted(2, shift, -2, shift), text,
            s.caption_px > 0 ? s.caption_px : std::min(12, int(r.height() * 0.62)), true, lang,
            TextColour(s.state, lit));
}

void RenderLed(QPainter& p, const Picture& s, int language) {
  const QRectF r(0, 0, s.size.width(), s.size.height());
  DrawButtonBody(p, r, s.state, false, QColor(), s.selected);
  const qreal shift = s.state == State::kPressed ? 1 : 0;
  const bool on = s.checked && s.state != State::kDisabled;
  const int lang = LangOf(s, language);
  const QString text = Pick(s, language);
  // A cell more than 1.3 times taller than wide stacks the lamp above the caption. A 30x49 cell
  // qualifies (49 > 39), and a 105x28 one does not.
  if (r.height() > r.width() * 1.3) {
    // Tall cell: lamp above the caption.
    const qreal rad = std::min(r.width(), r.height()) * 0.16;
    DrawLed(p, QPointF(r.center().x(), r.height() * 0.34 + shift), rad, on, s.swatch);
    DrawLabel(p, QRectF(0, r.height() * 0.56 + shift, r.width(), r.height() * 0.34), text, 10, true, lang,
              TextColour(s.state, false));
    return;
  }
  // For a side lamp the radius follows the height, but never drops below 2.5. A 20 px high cell
  // gives 3.4, putting the lamp centre at 7.4 and the caption's left edge at 11.8.
  const qreal rad = std::max<qreal>(2.5, r.height() * 0.17);
  const qreal ledX = 4 + rad;
  DrawLed(p, QPointF(ledX, r.center().y() + shift), rad, on, s.swatch);
  QColor tc = TextColour(s.state, false);
  // An unlit lamp dims its caption, unless the picture is an action, whose caption stays bright so
  // it still reads as something to press.
  if (!on && s.state != State::kDisabled && !s.action) tc = SkinFactory::Colour(SkinColour::kTextDim);
  DrawLabel(p, QRectF(ledX + rad + 1, shift, r.width() - ledX - rad - 3, r.height()), text,
            std::min(12, int(r.height() * 0.6)), true, lang, tc);
}

void RenderShow(QPainter& p, const Picture& s, int language) {
  const QRectF r(0, 0, s.size.width(), s.size.height());
  DrawButtonBody(p, r, s.state, false, QColor(), s.selected);
  const qreal shift = s.state == State::kPressed ? 1 : 0;
  const int lang = LangOf(s, language);
  QColor tc = s.checked ? SkinFactory::Colour(SkinColour::kText) : SkinFactory::Colour(SkinColour::kTextDim);
  // The label area stops 3 px short of the bottom, leaving room for the colour bar beneath it.
  DrawLabel(p, QRectF(1, shift - 1, r.width() - 2, r.height() - 3), Pick(s, language),
            std::min(10, int(r.height() * 0.55)), true, lang, tc);
  // The channel's curve colour as a bar when the curve is shown.
  QRectF bar(4, r.height() - 4 + shift, r.width() - 8, 2);
  p.setPen(Qt::NoPen);
  // An unchecked show button has no swatch (RegisterStrips() sets it only for checked sets), so it
  // gets a fixed dark bar.
  p.setBrush(s.checked ? s.swatch : QColor(24, 27, 33));
  p.drawRect(bar);
}

void RenderGridCell(QPainter& p, const Picture& s) {
  const QRectF r = QRectF(0, 0, s.size.width(), s.size.height()).adjusted(1.5, 1.5, -1.5, -1.5);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The disabled look returns early, so a disabled cell never shows its checked state.
  if (s.state == State::kDisabled) {
    p.setPen(QPen(QColor(40, 44, 52), 1));
    p.setBrush(QColor(24, 27, 32));
    p.drawRoundedRect(r, 2, 2);
    return;
  }
  if (s.checked) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    QColor c = SkinFactory::Colour(SkinColour::kLedGreen);
    g.setColorAt(0, c.lighter(130));
    g.setColorAt(1, c.darker(140));
    p.setPen(QPen(QColor(8, 30, 14), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    // The dot in the centre is larger and brighter when checked (radius 2) than when unchecked
    // (radius 1.5).
    p.drawEllipse(r.center(), 2, 2);
  } else {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(30, 34, 42));
    g.setColorAt(1, QColor(40, 45, 55));
    p.setPen(QPen(QColor(70, 78, 94), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 98, 114));
    p.drawEllipse(r.center(), 1.5, 1.5);
  }
}

// Phase display: a sine period, upright for normal polarity and inverted otherwise.
void RenderPolarity(QPainter& p, const Picture& s) {
  const QRectF r = QRectF(0, 0, s.size.width(), s.size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(10, 12, 16), 1));
  p.setBrush(SkinFactory::Colour(SkinColour::kPanel));
  p.drawRoundedRect(r, 2, 2);
  p.setPen(QPen(QColor(60, 66, 78), 1));
  // A faint zero line under the wave, inset 3 px from each side.
  p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y()));
  QPainterPath wave;
  const qreal amp = r.height() * 0.32;
  const int steps = 48;
  // 48 segments draw one full period across the width, less 4 px at each end.
  for (int i = 0; i <= steps; ++i) {
    qreal x = r.left() + 4 + (r.width() - 8) * i / steps;
    // y grows downwards, so subtracting amp * sin makes the checked wave rise first. The unchecked
    // wave is its mirror image.
    qreal y = r.center().y() - (s.checked ? 1 : -1) * amp * std::sin(2 * M_PI * i / steps);
    if (i == 0)
      wave.moveTo(x, y);
    else
      wave.lineTo(x, y);
  }
  // Normal polarity (checked) draws green and inverted draws amber, so the two states also differ
  // in colour.
  p.setPen(QPen(s.checked ? SkinFactory::Colour(SkinColour::kLedGreen) : SkinFactory::Colour(SkinColour::kLedAmber),
                1.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
}

// Maps a code to the knob centre's y. The top code puts the knob at the top of its travel and code
// 0 at the bottom. Master fader: travel = 158 - 26 - 0 - 10 = 122, so code 600 gives 26 + 5 +
// int(120 / 720 * 122) = 51, and code 0 gives 153.
int KnobCentre(const Picture& s, int code) {
  const int travel = s.size.height() - s.top - s.bottom - s.knob.height();
  const int internal = s.range - code;
  // int() truncates, so ticks sit on the same whole pixels as the knob positions computed the same
  // way.
  return s.top + s.knob.height() / 2 + int(double(internal) / s.range * travel);
}

void RenderTrack(QPainter& p, const Picture& s, int language) {
  p.setRenderHint(QPainter::Antialiasing, true);
  const int lang = LangOf(s, language);
  const int w = s.size.width();
  // The groove runs under the knob's centre. Its ends reach 3 px beyond the first and last knob
  // centres.
  const qreal slotX = s.left + s.knob.width() / 2.0;
  const qreal y0 = s.top + s.knob.height() / 2.0 - 3;
  const qreal y1 = s.size.height() - s.bottom - s.knob.height() / 2.0 + 3;
  // Only tracks with a caption get a title. That title area is the top margin less 2 px, split
  // into two lines: the bold caption and the dim second line. The master fader's 24 px title gives
  // two 12 px lines.
  if (!s.en.isEmpty()) {
    // Fader title above the travel.
    QRectF title(0, 0, w, s.top - 2);
    SkinFactory::DrawPanel(p, title.toRect());
    DrawLabel(p, QRectF(0, 1, w, title.height() / 2), Pick(s, language), 9, true, lang,
              SkinFactory::Colour(SkinColour::kText));
    DrawLabel(p, QRectF(0, title.height() / 2 - 1, w, title.height() / 2), Pick(s, language, true), 9, false, lang,
              SkinFactory::Colour(SkinColour::kTextDim));
  }
  // Groove.
  QRectF slot(slotX - 2, y0, 4, y1 - y0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(6, 7, 10));
  p.drawRoundedRect(slot, 2, 2);
  p.setPen(QPen(QColor(255, 255, 255, 30), 1));
  p.drawLine(QPointF(slot.right() + 0.5, y0 + 2), QPointF(slot.right() + 0.5, y1 - 2));
  if (s.selected) {
    p.setPen(QPen(SkinFactory::Colour(SkinColour::kAccent), 1.2));
    p.drawLine(QPointF(slotX, y0 + 2), QPointF(slotX, y1 - 2));
  }
  // Scale.
  const qreal tickRight = s.left - 2;
  // Scale text is always English-faced because the labels are numbers. Narrow scale columns (left
  // < 30) use 7 px, and other tracks use 9 px when taller than 100 px and 8 px otherwise.
  QFont f = SkinFactory::Font(s.left < 30 ? 7 : (s.size.height() > 100 ? 9 : 8), false, kEn);
  p.setFont(f);
  // A scale column narrower than 18 px gets ticks only. That is also why strip() asks GainMarks()
  // for labels only from 18 up.
  const bool room = s.left >= 18;
  for (const Mark& m : s.marks) {
    // The half pixel centres a 1 px tick on the pixel row the knob centre falls on.
    const qreal y = KnobCentre(s, m.code) + 0.5;
    const qreal len = m.major ? 5 : 3;
    QColor tick = m.major ? QColor(170, 178, 192) : QColor(110, 118, 132);
    if (s.selected) tick = m.major ? SkinFactory::Colour(SkinColour::kAccent) : QColor(150, 120, 70);
    p.setPen(QPen(tick, 1));
    p.drawLine(QPointF(tickRight - len, y), QPointF(tickRight, y));
    if (room && !m.label.isEmpty()) {
      // Kept inside the picture so the end labels are not cut.
      const qreal top = std::clamp<qreal>(y - 6, 0, s.size.height() - 12);
      QRectF lr(0, top, tickRight - len - 1, 12);
      // The bottom "OFF" label is dimmer than the numeric ones.
      p.setPen(m.code == 0 && m.label == "OFF" ? QColor(150, 156, 168) : QColor(186, 192, 204));
      p.drawText(lr, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m.label);
    }
  }
}

void RenderKnob(QPainter& p, const Picture& s) {
  const QRectF r = QRectF(0, 0, s.size.width(), s.size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  // An active knob (the one being dragged) brightens its whole gradient by 20, with the highlight
  // ends raised by half that.
  const int lift = s.active ? 20 : 0;
  g.setColorAt(0.0, QColor(228, 231, 236).lighter(100 + lift / 2));
  g.setColorAt(0.45, QColor(150 + lift, 156 + lift, 166 + lift));
  g.setColorAt(0.55, QColor(120 + lift, 126 + lift, 136 + lift));
  g.setColorAt(1.0, QColor(190 + lift / 2, 195 + lift / 2, 202 + lift / 2));
  p.setPen(QPen(QColor(12, 14, 18), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 1.5, 1.5);
  QColor line = QColor(20, 22, 26);
  if (s.selected) line = SkinFactory::Colour(SkinColour::kAccent).darker(110);
  // Active wins over selected, so a dragged knob on a selected strip shows the highlight line, not
  // the accent line.
  if (s.active) line = SkinFactory::Colour(SkinColour::kHighlight);
  const qreal cy = r.center().y();
  // The centre line and the grip ridges three pixels either side of it are only drawn thicker and
  // extra on caps at least 10 px high. An 8 px cap gets a single 1.4 px line.
  p.setPen(QPen(line, s.size.height() >= 10 ? 2 : 1.4));
  p.drawLine(QPointF(r.left() + 1.5, cy), QPointF(r.right() - 1.5, cy));
  if (s.size.height() >= 10) {
    // Grip ridges on larger caps.
    p.setPen(QPen(QColor(0, 0, 0, 60), 1));
    p.drawLine(QPointF(r.left() + 2, cy - 3), QPointF(r.right() - 2, cy - 3));
    p.drawLine(QPointF(r.left() + 2, cy + 3), QPointF(r.right() - 2, cy + 3));
  }
}

void RenderFrame(QPainter& p, const Picture& s) {
  const QRectF r = QRectF(0, 0, s.size.width(), s.size.height());
  p.setRenderHint(QPainter::Antialiasing, true);
  QColor glow = SkinFactory::Colour(SkinColour::kAccent);
  glow.setAlpha(70);
  p.setBrush(Qt::NoBrush);
  // A wide translucent stroke drawn first and a thin solid one over the same path together read as
  // a glow around the selection.
  p.setPen(QPen(glow, 4));
  p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 5, 5);
  p.setPen(QPen(SkinFactory::Colour(SkinColour::kAccent), 1.5));
  p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 5, 5);
}

void RenderBackground(QPainter& p, const Picture& s) {
  const QRect r(0, 0, s.size.width(), s.size.height());
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, SkinFactory::Colour(SkinColour::kBackground).lighter(118));
  g.setColorAt(1, SkinFactory::Colour(SkinColour::kBackground).darker(110));
  p.fillRect(r, g);
  // Fine brushed texture.
  p.setPen(QPen(QColor(255, 255, 255, 5), 1));
  // One faint line every third pixel row forms the texture. Its alpha of 5 only shows against the
  // gradient as a slight grain.
  for (int y = 0; y < r.height(); y += 3) p.drawLine(0, y, r.width(), y);
  p.setPen(QPen(QColor(0, 0, 0, 120), 1));
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

}  // namespace

// Every picture is registered here, before any lookup. Pixmap() only paints recipes that exist in
// the table.
SkinFactory::SkinFactory() {
  RegisterConsole();
  RegisterStrips();
  RegisterPanels();
}

// Registering an id twice keeps the later picture.
void SkinFactory::Add(int id, const Picture& s) { pictures_[id] = s; }

// Copies `base` into up to three states, with the ids in normal, hover, pressed order. An id of 0
// skips that state, which is how sets with only a normal picture (AddButtonSet(6043, 0, 0, ...))
// are made. checked is set once on the base, so all three copies share it.
void SkinFactory::AddButtonSet(int normal, int hover, int pressed, bool checked, Picture base) {
  base.checked = checked;
  const int ids[3] = {normal, hover, pressed};
  const State states[3] = {State::kNormal, State::kHover, State::kPressed};
  for (int i = 0; i < 3; ++i) {
    if (ids[i] == 0) continue;
    Picture s = base;
    s.state = states[i];
    Add(ids[i], s);
  }
}

void SkinFactory::RegisterConsole() {
  Add(129, Make(Kind::kBackground, {1280, 655}, kZh));
  Add(130, Make(Kind::kBackground, {1280, 655}, kEn));

  // Action row: help, programs, device ID, settings, lock, report. Checked uses the same pictures.
  const char* actionEn[6] = {"HELP", "PROG", "ID", "SETUP", "LOCK", "REPORT"};
  const char* actionZh[6] = {"帮助", "程序", "设备ID", "设置", "锁定", "报表"};
  // One caption size for the whole row: the largest at which every caption of the language fits.
  int row_en = 12, row_zh = 12;
  for (int j = 0; j < 6; ++j) {
    row_en = std::min(row_en, FitFont(actionEn[j], 38 - 4 - 2, 12, true, kEn).pixelSize());
    row_zh = std::min(row_zh, FitFont(QString::fromUtf8(actionZh[j]), 38 - 4 - 2, 12, true, kZh).pixelSize());
  }
  for (int j = 0; j < 6; ++j) {
    Picture en = Make(Kind::kButton, {38, 23}, kEn, actionEn[j]);
    en.caption_px = row_en;
    // Note the argument order: 6001 + j is normal, 6010 + j hover and 6020 + j pressed. The
    // English set's ids differ from the Chinese set's at 3440 + j.
    AddButtonSet(6001 + j, 6010 + j, 6020 + j, false, en);
    // An empty en with a Chinese zh: Pick() reads zh because the picture is fixed to kZh.
    Picture zh = Make(Kind::kButton, {38, 23}, kZh, QString(), QString::fromUtf8(actionZh[j]));
    zh.caption_px = row_zh;
    AddButtonSet(3440 + j, 3450 + j, 3460 + j, false, zh);
  }

  // Back to the matrix view (1716).
  AddButtonSet(6030, 6032, 6031, false, Make(Kind::kButton, {172, 16}, kEn, "MATRIX VIEW"));
  AddButtonSet(3590, 3592, 3591, false, Make(Kind::kButton, {172, 16}, kZh, "", QString::fromUtf8("矩阵视图")));
  {
    // Disabled pictures are shared and carry both captions, so one id serves either language.
    Picture d = Make(Kind::kButton, {172, 16}, kShared, "MATRIX VIEW", QString::fromUtf8("矩阵视图"));
    d.state = State::kDisabled;
    Add(222, d);
  }

  // Matrix-view button (1093 of the console): a symbol above the caption; checked in the matrix view.
  auto matrix = [](int language, const char* en, const char* zh) {
    // Short enough that the NAME and LINK status rows run beneath it.
    Picture s = Make(Kind::kButton, {45, 37}, language, en, QString::fromUtf8(zh));
    // Only whether these strings are empty is checked (RenderButton's two-part face); their text
    // is never drawn.
    s.en2 = s.zh2 = "symbol";
    return s;
  };
  AddButtonSet(6040, 6042, 6041, false, matrix(kEn, "MATRIX", "矩阵"));
  // The checked matrix button has only a normal picture.
  AddButtonSet(6043, 0, 0, true, matrix(kEn, "MATRIX", "矩阵"));
  AddButtonSet(3593, 3595, 3594, false, matrix(kZh, "MATRIX", "矩阵"));
  AddButtonSet(3596, 0, 0, true, matrix(kZh, "MATRIX", "矩阵"));
  {
    Picture d = matrix(kShared, "MATRIX", "矩阵");
    d.state = State::kDisabled;
    Add(225, d);
  }

  // Connect (1728): checked while a link is open.
  auto led = [](QSize size, int language, const QString& en, const QString& zh, SkinColour colour) {
    Picture s = Make(Kind::kLed, size, language, en, zh);
    s.swatch = SkinFactory::Colour(colour);
    return s;
  };
  // Unlit, CONNECT still reads as a button to press.
  auto action = [&](Picture s) {
    s.action = true;
    return s;
  };
  AddButtonSet(6060, 6062, 6061, false, action(led({105, 28}, kEn, "CONNECT", "", SkinColour::kLedGreen)));
  AddButtonSet(6063, 6065, 6064, true, led({105, 28}, kEn, "DISCONNECT", "", SkinColour::kLedGreen));
  // The Chinese sets carry only zh; their en stays empty, which Pick() never reads for a kZh
  // picture.
  AddButtonSet(179, 181, 180, false,
               action(led({105, 28}, kZh, "", QString::fromUtf8("连接"), SkinColour::kLedGreen)));
  AddButtonSet(185, 187, 186, true, led({105, 28}, kZh, "", QString::fromUtf8("断开连接"), SkinColour::kLedGreen));

  // Feedback-suppression master switch (1729).
  const QString fbsZh = QString::fromUtf8("反馈抑制");
  AddButtonSet(6053, 6055, 6054, false, led({105, 20}, kEn, "ANTI-FEEDBACK", "", SkinColour::kLedAmber));
  AddButtonSet(6050, 6052, 6051, true, led({105, 20}, kEn, "ANTI-FEEDBACK", "", SkinColour::kLedAmber));
  AddButtonSet(182, 184, 183, false, led({105, 20}, kZh, "", fbsZh, SkinColour::kLedAmber));
  AddButtonSet(176, 178, 177, true, led({105, 20}, kZh, "", fbsZh, SkinColour::kLedAmber));
  {
    Picture d = led({105, 20}, kShared, "ANTI-FEEDBACK", fbsZh, SkinColour::kLedAmber);
    d.state = State::kDisabled;
    Add(223, d);
  }

  // Master on/off (1725): checked while the master level is not 0.
  AddButtonSet(6073, 6075, 6074, false, led({46, 20}, kEn, "OFF", "", SkinColour::kLedGreen));
  AddButtonSet(6070, 6072, 6071, true, led({46, 20}, kEn, "ON", "", SkinColour::kLedGreen));
  AddButtonSet(3393, 3395, 3394, false, led({46, 20}, kZh, "", QString::fromUtf8("关"), SkinColour::kLedGreen));
  AddButtonSet(3390, 3392, 3391, true, led({46, 20}, kZh, "", QString::fromUtf8("开"), SkinColour::kLedGreen));
  {
    Picture d = led({46, 20}, kShared, "ON", QString::fromUtf8("开"), SkinColour::kLedGreen);
    d.state = State::kDisabled;
    Add(224, d);
  }

  // Language switch (3600): checked in English.
  AddButtonSet(3601, 3602, 3603, false, Make(Kind::kButton, {40, 20}, kShared, QString::fromUtf8("中文")));
  AddButtonSet(3604, 3605, 3606, true, Make(Kind::kButton, {40, 20}, kShared, "EN"));

  // Master fader (1730): caption per side and language; dB = code / 10 - 60.
  std::vector<Mark> master = {{720, "+12", true}, {600, "0", true}, {500, "-10", false}, {400, "-20", true},
                              {300, "-30", false}, {200, "-40", true}, {100, "-50", false}, {0, "OFF", true}};
  auto masterTrack = [&](int language, const char* en, const char* zh) {
    // A 26 px top margin holds the two-line title; the 37 px left margin is wide enough (over 30)
    // for 9 px scale labels on this 158 px track.
    Picture s = Fader({58, 158}, 37, 26, 0, 0, {20, 10}, 720, master);
    s.language = language;
    s.en = en;
    s.zh = QString::fromUtf8(zh);
    // The second title line, read through Pick(..., true).
    s.en2 = "MASTER";
    s.zh2 = QString::fromUtf8("总音量");
    return s;
  };
  // Each side has an English and a Chinese track id. Both captions are set on each, but only the
  // fixed language's caption is drawn.
  Add(6084, masterTrack(kEn, "INPUT", "输入"));
  Add(6085, masterTrack(kEn, "OUTPUT", "输出"));
  Add(6080, masterTrack(kZh, "INPUT", "输入"));
  Add(6082, masterTrack(kZh, "OUTPUT", "输出"));
  // 6081 idle and 6083 active, both 20x10 to match the master track's knob size.
  Add(6081, Knob({20, 10}, false));
  Add(6083, Knob({20, 10}, true));

  // Compact matrix grid: 172 off (all three states), 171 on, 229 disabled.
  AddButtonSet(172, 0, 0, false, Make(Kind::kGridCell, {22, 17}, kShared));
  AddButtonSet(171, 0, 0, true, Make(Kind::kGridCell, {22, 17}, kShared));
  {
    Picture d = Make(Kind::kGridCell, {22, 17}, kShared);
    d.state = State::kDisabled;
    Add(229, d);
  }
}

void SkinFactory::RegisterStrips() {
  // Two selection frame sizes; RenderFrame() draws them transparent except for the glowing
  // outline.
  Add(148, Make(Kind::kFrame, {172, 68}, kShared));
  Add(149, Make(Kind::kFrame, {132, 110}, kShared));

  // Select buttons light in the accent colour when checked, through RenderButton's lit face.
  const QColor accent = Colour(SkinColour::kAccent);
  for (int n = 0; n < 8; ++n) {
    const QString num = QString::number(n + 1);
    // Select buttons: checked face in the selection colour.
    Picture in = Make(Kind::kButton, {36, 18}, kShared, "IN " + num);
    in.swatch = accent;
    AddButtonSet(3010 + n, 3020 + n, 3030 + n, false, in);
    // The checked select buttons have only a normal-state picture per channel.
    AddButtonSet(3040 + n, 0, 0, true, in);
    Picture out = Make(Kind::kButton, {40, 18}, kShared, "OUT " + num);
    out.swatch = accent;
    // Output ids again differ in order: 3090 + n is hover and 3080 + n pressed.
    AddButtonSet(3070 + n, 3090 + n, 3080 + n, false, out);
    AddButtonSet(3120 + n, 0, 0, true, out);
  }

  // On/off buttons: checked while the channel is on; a second set for the selected strip.
  auto onOff = [](bool selected) {
    Picture s = Make(Kind::kLed, {30, 18}, kShared, "ON");
    s.swatch = SkinFactory::Colour(SkinColour::kLedGreen);
    s.selected = selected;
    return s;
  };
  // Six consecutive ids per set. With base 3330: 3330 normal, 3332 hover, 3331 pressed, then 3333,
  // 3335 and 3334 for the checked states. selBase repeats that layout for a selected strip.
  auto onOffSets = [&](int base, int selBase, int disabled) {
    AddButtonSet(base, base + 2, base + 1, false, onOff(false));
    AddButtonSet(base + 3, base + 5, base + 4, true, onOff(false));
    AddButtonSet(selBase, selBase + 2, selBase + 1, false, onOff(true));
    AddButtonSet(selBase + 3, selBase + 5, selBase + 4, true, onOff(true));
    Picture d = onOff(false);
    d.state = State::kDisabled;
    Add(disabled, d);
  };
  onOffSets(3330, 3510, 226);
  onOffSets(3340, 3520, 227);

  // Show buttons: per side, language and selection; checked pictures carry the channel's curve colour.
  struct ShowSet {
    int language;
    bool input, selected;
    int un[3];
    int ch[3];
  };
  // Eight combinations of language, side and selection. un holds the unchecked normal, hover and
  // pressed ids, and ch the bases to which the channel number is added.
  const ShowSet shows[8] = {
      {kEn, true, false, {6090, 6091, 6092}, {6100, 6110, 6120}},
      {kZh, true, false, {3130, 3131, 3132}, {3220, 3230, 3240}},
      {kEn, true, true, {6130, 6131, 6132}, {6140, 6150, 6160}},
      {kZh, true, true, {3470, 3471, 3472}, {3480, 3490, 3500}},
      {kEn, false, false, {6170, 6171, 6172}, {6180, 6190, 6200}},
      {kZh, false, false, {3350, 3351, 3352}, {3360, 3370, 3380}},
      {kEn, false, true, {6210, 6211, 6212}, {6220, 6230, 6240}},
      {kZh, false, true, {3540, 3541, 3542}, {3550, 3560, 3570}},
  };
  for (const ShowSet& set : shows) {
    Picture s = Make(Kind::kShow, {34, 18}, set.language, "VIEW", QString::fromUtf8("显示"));
    s.selected = set.selected;
    // The unchecked set is added before any swatch is assigned, so it keeps an invalid colour;
    // RenderShow() never reads the swatch when unchecked.
    AddButtonSet(set.un[0], set.un[1], set.un[2], false, s);
    for (int n = 0; n < 8; ++n) {
      s.swatch = set.input ? kInputCurve[n] : kOutputCurve[n];
      // Example: the first set, channel 3 (n = 3), registers 6103, 6113 and 6123 in
      // kInputCurve[3]'s colour.
      AddButtonSet(set.ch[0] + n, set.ch[1] + n, set.ch[2] + n, true, s);
    }
  }

  // Strip gain faders (range 0-420) and their knobs, normal and selected.
  auto strip = [](QSize size, int left, bool selected) {
    // Tracks have no top or bottom margin, and labels only appear once the scale column is 18 px
    // or wider. The 17 px strip gets ticks only, and the 22 px one gets labelled ticks.
    Picture s = Fader(size, left, 0, 0, 0, {12, 8}, 420, GainMarks(left >= 18));
    s.selected = selected;
    return s;
  };
  // Strip gain fader travel: 58 - 8 = 50 px over 420 codes, so code 300 puts the knob centre at 4
  // + int(120 / 420 * 50) = 18.
  Add(3530, strip({30, 58}, 17, false));
  Add(3533, strip({30, 58}, 17, true));
  // Four knob pictures per track size: idle, active, selected idle and selected active.
  Add(3531, Knob({12, 8}, false));
  Add(3532, Knob({12, 8}, true));
  Add(3534, Knob({12, 8}, false, true));
  Add(3535, Knob({12, 8}, true, true));
  Add(3581, strip({36, 96}, 22, false));
  Add(3584, strip({36, 96}, 22, true));
  Add(3580, Knob({12, 8}, false));
  Add(3582, Knob({12, 8}, true));
  Add(3583, Knob({12, 8}, false, true));
  Add(3585, Knob({12, 8}, true, true));
}

void SkinFactory::RegisterPanels() {
  Add(6250, Make(Kind::kBackground, {1097, 219}, kZh));
  Add(6251, Make(Kind::kBackground, {1097, 219}, kEn));
  Add(6252, Make(Kind::kBackground, {1181, 221}, kZh));
  Add(6253, Make(Kind::kBackground, {1181, 221}, kEn));
  Add(134, Make(Kind::kBackground, {1104, 536}, kShared));

  // Equaliser band faders (range 0-600, dB = code / 10 - 40), one picture per band.
  std::vector<Mark> eq = {{600, "+20", true}, {500, "", false}, {400, "0", true}, {300, "", false},
                          {200, "-20", true}, {100, "", false}, {0, "-40", true}};
  // Nine bands on one side and eight on the other: the b < 8 test keeps 3438 unregistered.
  for (int b = 0; b < 9; ++b) {
    Picture out = Fader({47, 84}, 33, 0, 0, 0, {14, 8}, 600, eq);
    out.band = b;
    Add(3410 + b, out);
    if (b < 8) {
      // This side's tracks are 2 px taller at top and bottom than the other's. Its travel is 84 -
      // 4 - 8 = 72 px, against 76.
      Picture in = Fader({48, 84}, 34, 2, 0, 2, {14, 8}, 600, eq);
      in.band = b;
      Add(3430 + b, in);
    }
    // Band on/off, checked while the band is silent: the lamp lights while the band is in use.
    Picture band = Make(Kind::kLed, {40, 16}, kShared, "EQ" + QString::number(b + 1));
    band.swatch = Colour(SkinColour::kLedGreen);
    band.band = b;
    // Here the checked set comes first: 3260 + b is registered checked and 3290 + b unchecked,
    // both with the same lamp.
    AddButtonSet(3260 + b, 3270 + b, 3280 + b, true, band);
    AddButtonSet(3290 + b, 3300 + b, 3310 + b, false, band);
  }
  Add(207, Knob({14, 8}, false));
  Add(206, Knob({14, 8}, true));
  Add(196, Knob({14, 8}, false));
  Add(195, Knob({14, 8}, true));

  // Equaliser bypass: checked while every band is silent.
  {
    Picture s = Make(Kind::kLed, {60, 18}, kShared, "BYPASS");
    s.swatch = Colour(SkinColour::kLedAmber);
    AddButtonSet(3250, 3251, 3252, false, s);
    AddButtonSet(3253, 3254, 3255, true, s);
  }

  // Polarity button: checked = normal polarity.
  AddButtonSet(6263, 6265, 6264, false, Make(Kind::kButton, {64, 20}, kEn, "INVERT"));
  AddButtonSet(6260, 6262, 6261, true, Make(Kind::kButton, {64, 20}, kEn, "NORMAL"));
  AddButtonSet(3423, 3425, 3424, false, Make(Kind::kButton, {64, 20}, kZh, "", QString::fromUtf8("反相")));
  AddButtonSet(3420, 3422, 3421, true, Make(Kind::kButton, {64, 20}, kZh, "", QString::fromUtf8("正相")));
  {
    Picture d = Make(Kind::kButton, {64, 20}, kShared, "POLARITY", QString::fromUtf8("极性"));
    d.state = State::kDisabled;
    Add(228, d);
  }
  // Polarity indicators, always disabled: input 216/215, output 197/198 (unchecked/checked).
  for (auto [id, checked] : {std::pair{216, false}, {215, true}, {197, false}, {198, true}}) {
    Picture s = Make(Kind::kPolarity, {64, 16}, kShared);
    s.state = State::kDisabled;
    s.checked = checked;
    Add(id, s);
  }

  // Channel gain faders of the panels.
  Add(211, Fader({46, 135}, 30, 0, 0, 0, {14, 10}, 420, GainMarks(true)));
  Add(209, Knob({14, 10}, false));
  Add(210, Knob({14, 10}, true));
  Add(3322, Fader({50, 135}, 30, 0, 0, 0, {16, 10}, 420, GainMarks(true)));
  Add(3320, Knob({16, 10}, false));
  Add(3321, Knob({16, 10}, true));

  // Matrix panel cells: level fader (0-120, dB = code / 2 - 60) and crosspoint on/off.
  Add(161, Fader({32, 55}, 22, 0, 0, 0, {10, 8}, 120, {{120, "0", true}, {60, "", false}, {0, "", true}}));
  Add(162, Knob({10, 8}, false));
  Add(163, Knob({10, 8}, true));
  {
    Picture s = Make(Kind::kLed, {30, 49}, kShared, "ON", QString::fromUtf8("开"));
    s.swatch = Colour(SkinColour::kLedGreen);
    AddButtonSet(155, 157, 156, false, s);
    AddButtonSet(158, 160, 159, true, s);
    // The disabled picture is the same recipe after both button sets have been copied, so changing
    // s here affects only id 230.
    s.state = State::kDisabled;
    Add(230, s);
  }
}

// Returns null for an unregistered id; Size() and Pixmap() pass that on as an empty size or an
// empty pixmap.
const SkinFactory::Picture* SkinFactory::Find(int id) const {
  auto it = pictures_.find(id);
  return it == pictures_.end() ? nullptr : &it->second;
}

bool SkinFactory::Has(int id) const { return pictures_.count(id) != 0; }

QSize SkinFactory::Size(int id) const {
  const Picture* s = Find(id);
  return s ? s->size : QSize();
}

QPixmap SkinFactory::Pixmap(int id, int language, qreal dpr) const {
  const Picture* s = Find(id);
  if (!s) return QPixmap();
  // Fixed-language pictures ignore the caller's language. For shared ones, anything other than kZh
  // becomes kEn, so the key's two low bits only ever hold 0 or 1.
  const int lang = s->language == kShared ? (language == kZh ? kZh : kEn) : s->language;
  // One copy per screen density: hundredths are finer than any ratio a screen reports.
  const long long ratio = std::clamp<long long>(std::llround(dpr * 100), 25, 1600);
  // The ratio takes 11 bits (1600 < 2048) and the language 2. Example: id 129, ratio 150, kEn:
  // ((129 << 11) | 150) << 2 | 1 = 1057369.
  const long long key = (((static_cast<long long>(id) << 11) | ratio) << 2) | lang;
  auto it = cache_.find(key);
  // A cache hit returns at once and does not reorder ratios_, so the list is ordered by when each
  // ratio last needed a fresh picture.
  if (it != cache_.end()) return it->second;
  // A zoomed window asks for a new ratio at each size it is dragged to: only the latest few are kept.
  auto used = std::find(ratios_.begin(), ratios_.end(), ratio);
  if (used != ratios_.end()) ratios_.erase(used);
  ratios_.push_back(ratio);
  // Once more ratios than kKeptRatios are held, the one that least recently needed a new picture
  // is dropped, together with every cached image at that ratio, across all ids and languages.
  if (ratios_.size() > kKeptRatios) {
    const long long oldest = ratios_.front();
    ratios_.erase(ratios_.begin());
    // Unpacks the same 11 ratio bits the key packing put there.
    std::erase_if(cache_, [oldest](const auto& entry) { return ((entry.first >> 2) & 0x7FF) == oldest; });
  }
  QPixmap pm = Render(*s, lang, ratio / 100.0);
  cache_.emplace(key, pm);
  return pm;
}

QPixmap SkinFactory::Render(const Picture& s, int language, qreal dpr) const {
  // Painted in logical coordinates on a canvas of full device resolution.
  QImage img(std::lround(s.size.width() * dpr), std::lround(s.size.height() * dpr),
             QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    // Below ratio 1 the painter has to be scaled by hand, or a zoomed-out picture would be painted
    // at design size and cut off; above 1 Qt already scales it.
    zoom::BeginCanvas(p, dpr);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Each kind paints itself in design pixels of s.size; the canvas ratio alone decides the pixel
    // density.
    switch (s.kind) {
      case Kind::kButton: RenderButton(p, s, language); break;
      case Kind::kLed: RenderLed(p, s, language); break;
      case Kind::kShow: RenderShow(p, s, language); break;
      case Kind::kGridCell: RenderGridCell(p, s); break;
      case Kind::kPolarity: RenderPolarity(p, s); break;
      case Kind::kFaderTrack: RenderTrack(p, s, language); break;
      case Kind::kFaderKnob: RenderKnob(p, s); break;
      case Kind::kFrame: RenderFrame(p, s); break;
      case Kind::kBackground: RenderBackground(p, s); break;
    }
  }
  return QPixmap::fromImage(img);
}

QFont SkinFactory::Font(int pixelSize, bool bold, int language) {
  QFont f;
  // Chinese-capable families come first for kZh and last otherwise, so each language's captions
  // still find glyphs for any characters of the other.
  if (language == kZh)
    f.setFamilies({"Noto Sans CJK SC", "WenQuanYi Micro Hei", "Arial", "Liberation Sans", "DejaVu Sans"});
  else
    f.setFamilies({"Arial", "Liberation Sans", "DejaVu Sans", "Noto Sans CJK SC", "WenQuanYi Micro Hei"});
  // Never below 1 px, because a pixel size of 0 or less is not valid for QFont.
  f.setPixelSize(std::max(1, pixelSize));
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  // Anti-aliasing is preferred because the pictures are drawn at fractional zoom ratios.
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QColor SkinFactory::Colour(SkinColour which) {
  switch (which) {
    case SkinColour::kBackground: return QColor(34, 38, 47);
    case SkinColour::kPanel: return QColor(20, 23, 29);
    case SkinColour::kFace: return QColor(52, 58, 71);
    case SkinColour::kBorder: return QColor(12, 14, 18);
    case SkinColour::kText: return QColor(226, 230, 237);
    case SkinColour::kTextDim: return QColor(140, 148, 163);
    case SkinColour::kAccent: return QColor(242, 166, 56);
    case SkinColour::kHighlight: return QColor(86, 182, 255);
    case SkinColour::kLedGreen: return QColor(62, 224, 110);
    case SkinColour::kLedAmber: return QColor(255, 178, 62);
    case SkinColour::kLedRed: return QColor(255, 72, 66);
  }
  // Reached only for a value outside the enum's cases, which returns an invalid colour.
  return QColor();
}

// Built from the same Colour() values as the pictures, so standard widgets placed among them match
// the skin.
QPalette SkinFactory::Palette() {
  QPalette pal;
  pal.setColor(QPalette::Window, Colour(SkinColour::kBackground));
  pal.setColor(QPalette::WindowText, Colour(SkinColour::kText));
  pal.setColor(QPalette::Base, Colour(SkinColour::kPanel));
  pal.setColor(QPalette::AlternateBase, Colour(SkinColour::kBackground));
  pal.setColor(QPalette::Text, Colour(SkinColour::kText));
  pal.setColor(QPalette::Button, Colour(SkinColour::kFace));
  pal.setColor(QPalette::ButtonText, Colour(SkinColour::kText));
  // The selection colour is darkened so that white highlighted text keeps enough contrast on it.
  pal.setColor(QPalette::Highlight, Colour(SkinColour::kHighlight).darker(130));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::Light, QColor(96, 104, 120));
  pal.setColor(QPalette::Midlight, QColor(70, 77, 92));
  pal.setColor(QPalette::Mid, QColor(44, 49, 60));
  pal.setColor(QPalette::Dark, QColor(22, 25, 31));
  pal.setColor(QPalette::Shadow, QColor(0, 0, 0));
  pal.setColor(QPalette::ToolTipBase, Colour(SkinColour::kPanel));
  pal.setColor(QPalette::ToolTipText, Colour(SkinColour::kText));
  // Disabled text in all three roles shares one darkened dim colour, matching the disabled look of
  // the pictures.
  pal.setColor(QPalette::Disabled, QPalette::Text, Colour(SkinColour::kTextDim).darker(130));
  pal.setColor(QPalette::Disabled, QPalette::WindowText, Colour(SkinColour::kTextDim).darker(130));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, Colour(SkinColour::kTextDim).darker(130));
  return pal;
}

void SkinFactory::DrawCaption(QPainter& p, const QRect& r, const QString& text, int language, int flags,
                              int pixelSize, bool bold) {
  // save() and restore() leave the caller's painter font, pen and hints as they were.
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setFont(Font(pixelSize, bold, language));
  p.setPen(Colour(SkinColour::kTextDim).lighter(115));
  // TextSingleLine is always added, so flags can only choose alignment and the text never wraps.
  p.drawText(r, flags | Qt::TextSingleLine, text);
  p.restore();
}

void SkinFactory::DrawPanel(QPainter& p, const QRect& r, const QString& title, int language) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // Half-pixel inset so the 1 px border lands on whole pixels, the same as button faces.
  const QRectF rf = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(rf.topLeft(), rf.bottomLeft());
  g.setColorAt(0, Colour(SkinColour::kPanel));
  g.setColorAt(1, Colour(SkinColour::kPanel).lighter(125));
  p.setPen(QPen(Colour(SkinColour::kBorder), 1));
  p.setBrush(g);
  p.drawRoundedRect(rf, 3, 3);
  p.setPen(QPen(QColor(255, 255, 255, 22), 1));
  // A faint light line half a pixel below the panel gives it a lower edge against the dark
  // background.
  p.drawLine(QPointF(rf.left() + 3, rf.bottom() + 0.5), QPointF(rf.right() - 3, rf.bottom() + 0.5));
  if (!title.isEmpty()) {
    p.setFont(Font(10, true, language));
    p.setPen(Colour(SkinColour::kAccent));
    // The title sits 6 px in from each side at the top-left, in accent colour at 10 px bold. An
    // empty title draws nothing, as RenderTrack() relies on.
    p.drawText(r.adjusted(6, 2, -6, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
  }
  p.restore();
}

}  // namespace zorvan
