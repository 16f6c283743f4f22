// The console's pictures. Every bitmap is addressed by its resource number and drawn here with QPainter, so
// all windows share one dark audio-console look.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include <unordered_map>
#include <vector>

class QPainter;

namespace zorvan {

// Colours of the shared look, for windows that paint around the pictures.
enum class SkinColour {
  kBackground,   // window backdrop
  kPanel,        // recessed panels and displays
  kFace,         // button face (the "3-D face colour")
  kBorder,
  kText,
  kTextDim,
  kAccent,       // selection (strip frames, selected sets)
  kHighlight,    // hover and active knob
  kLedGreen,
  kLedAmber,
  kLedRed,
};

class SkinFactory {
 public:
  SkinFactory();

  // Picture `id` (a resource number). Pictures of one language set carry their language in their number;
  // `language` (0 Chinese, otherwise English) only picks the caption of the few pictures both sets share.
  // A null pixmap for a number no window uses. The picture is drawn at `dpr` device pixels per logical pixel
  // (pass the showing widget's devicePixelRatioF()) so it stays sharp on HiDPI screens; place it with
  // LogicalSize, never with width()/height(), which count device pixels.
  QPixmap Pixmap(int id, int language = 1, qreal dpr = 1.0) const;
  // A pixmap's size in the logical pixels widgets are laid out in.
  static QSize LogicalSize(const QPixmap& pm) { return pm.deviceIndependentSize().toSize(); }
  bool Has(int id) const;
  QSize Size(int id) const;

  // Arial-like UI font at a pixel height, falling back to a CJK family so Chinese renders.
  static QFont Font(int pixelSize, bool bold = false, int language = 1);
  static QColor Colour(SkinColour which);
  // Dark palette whose Button role is the face colour the controls fill with when a picture is missing.
  static QPalette Palette();

  // For windows whose background picture carries their captions (panels without text labels).
  static void DrawCaption(QPainter& p, const QRect& r, const QString& text, int language,
                          int flags = 0x0084 /* Qt::AlignCenter */, int pixelSize = 11, bool bold = false);
  static void DrawPanel(QPainter& p, const QRect& r, const QString& title = QString(), int language = 1);

  enum class Kind { kButton, kLed, kShow, kGridCell, kPolarity, kFaderTrack, kFaderKnob, kFrame, kBackground };
  enum class State { kNormal, kHover, kPressed, kDisabled };

  struct ScaleMark {
    int code;       // raw fader value where the mark sits
    QString label;  // empty: tick only
    bool major;
  };

  // What picture a number stands for; public so windows can ask for sizes and fader geometry.
  struct Picture {
    Kind kind = Kind::kButton;
    QSize size;
    State state = State::kNormal;
    bool checked = false;   // drawn in the "on" look (lamp lit, face lit)
    bool selected = false;  // part of the selected strip's set
    int language = -1;      // the set it belongs to; -1: shared by both
    QString en, zh;         // caption
    QString en2, zh2;       // second caption line (fader titles)
    QColor swatch;          // channel colour (show buttons) or lamp colour
    int band = -1;
    // faders
    int left = 0, top = 0, right = 0, bottom = 0;
    QSize knob;
    int range = 0;
    std::vector<ScaleMark> marks;
    bool active = false;  // active knob
    bool action = false;  // a lamp button that starts something: its caption stays bright while unlit
    int caption_px = 0;   // caption size shared by a row of buttons (0: the largest that fits)
  };
  const Picture* Find(int id) const;

 private:
  void Add(int id, const Picture& s);
  void AddButtonSet(int normal, int hover, int pressed, bool checked, Picture base);
  void RegisterConsole();
  void RegisterStrips();
  void RegisterPanels();
  QPixmap Render(const Picture& s, int language, qreal dpr) const;

  std::unordered_map<int, Picture> pictures_;
  mutable std::unordered_map<long long, QPixmap> cache_;
  static constexpr size_t kKeptRatios = 4;
  mutable std::vector<long long> ratios_;  // ratios in the cache, least recently added first
};

}  // namespace zorvan
