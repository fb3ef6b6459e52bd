/*
 * Draws the wizard's pictures with plain GDI calls, so they need no image files and scale with the
 * rect they are given. DrawPicture looks a name up in a table and hands the matching painter a
 * Canvas, which ties the device context to the target rect. The painters scale their fractions by
 * W() and H() and share Box, Arrow and Disc; later shapes cover earlier ones, so the order of
 * calls is part of each picture. Canvas's polygons, lines, ellipses and arcs put one GDI call
 * between Use and Done, while Confirm and Progress go to the device context themselves for shapes
 * Canvas lacks.
 */
#include "gui/win32/Pictures.h"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <algorithm>
#include <vector>

namespace orv {
namespace {

constexpr COLORREF kBlue = RGB(0x2a, 0x5d, 0xa8);
constexpr COLORREF kDarkBlue = RGB(0x16, 0x2f, 0x5c);
constexpr COLORREF kSkyBottom = RGB(0x3f, 0x86, 0xc8);
constexpr COLORREF kAmber = RGB(0xe8, 0xa3, 0x3d);
constexpr COLORREF kAmberLight = RGB(0xf0, 0xbb, 0x6a);
constexpr COLORREF kAmberDark = RGB(0xb8, 0x74, 0x1a);
constexpr COLORREF kAmberEdge = RGB(0x99, 0x60, 0x15);
constexpr COLORREF kTape = RGB(0xfa, 0xe8, 0xcc);
constexpr COLORREF kGreen = RGB(0x3c, 0x9a, 0x4a);
constexpr COLORREF kRed = RGB(0xc8, 0x3a, 0x32);
constexpr COLORREF kWhite = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kGrey = RGB(0x80, 0x80, 0x80);

struct Pt {
    double x, y;
};

// Blends each channel separately: t = 0 gives a, t = 1 gives b. The difference is a signed int, so
// a channel may fall as well as rise: from 22 to 63 at 0.3 gives 34.3, stored as 34. Keep t within
// 0 to 1, since the result is cut to a byte.
COLORREF Mix(COLORREF a, COLORREF b, double t) {
    const auto mix = [t](int u, int v) { return static_cast<BYTE>(std::lround(u + (v - u) * t)); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

// One drawing in a rect: coordinates are fractions of its width and
// height, as the pictures are drawn for any size.
class Canvas {
public:
    Canvas(HDC dc, const RECT& r) : dc_(dc), x0_(r.left), y0_(r.top), w_(r.right - r.left), h_(r.bottom - r.top) {}
    double W() const { return w_; }
    double H() const { return h_; }
    // Takes pixels from the rect's top left corner, not fractions: callers multiply by W() or H()
    // first. Rounding happens only here, so the painters can calculate in doubles without adding
    // up errors.
    POINT At(Pt p) const { return {x0_ + LONG(std::lround(p.x)), y0_ + LONG(std::lround(p.y))}; }

    void Polygon(std::initializer_list<Pt> points, COLORREF fill, COLORREF edge, double width) {
        std::vector<POINT> pts;
        for (const Pt& p : points) pts.push_back(At(p));
        Use(edge, width, PS_ENDCAP_ROUND, fill);
        ::Polygon(dc_, pts.data(), int(pts.size()));
        Done();
    }
    // The pen has the fill's own colour, so the shape shows no separate edge.
    void Fill(std::initializer_list<Pt> points, COLORREF fill) {
        std::vector<POINT> pts;
        for (const Pt& p : points) pts.push_back(At(p));
        Use(fill, 1, PS_ENDCAP_ROUND, fill);
        ::Polygon(dc_, pts.data(), int(pts.size()));
        Done();
    }
    void Line(std::initializer_list<Pt> points, COLORREF color, double width, DWORD cap = PS_ENDCAP_ROUND) {
        std::vector<POINT> pts;
        for (const Pt& p : points) pts.push_back(At(p));
        Use(color, width, cap, std::nullopt);
        ::Polyline(dc_, pts.data(), int(pts.size()));
        Done();
    }
    void Ellipse(Pt topLeft, Pt bottomRight, COLORREF fill, COLORREF edge) {
        const POINT a = At(topLeft), b = At(bottomRight);
        Use(edge, 1, PS_ENDCAP_ROUND, fill);
        ::Ellipse(dc_, a.x, a.y, b.x, b.y);
        Done();
    }
    // An arc of the ellipse in the box, anticlockwise from one angle to
    // another (degrees, 0 at three o'clock).
    void Arc(Pt topLeft, Pt bottomRight, double fromDeg, double toDeg, COLORREF color, double width) {
        const POINT a = At(topLeft), b = At(bottomRight);
        const Pt c{(topLeft.x + bottomRight.x) / 2, (topLeft.y + bottomRight.y) / 2};
        const auto on = [&](double deg) {
            const double rad = deg * std::numbers::pi / 180;
            // GDI takes only the direction of these points from the centre, not their distance.
            // The 100 pixels keep rounding to whole pixels from turning the angle noticeably. The
            // sine is subtracted because y grows downwards.
            return At({c.x + 100 * std::cos(rad), c.y - 100 * std::sin(rad)});
        };
        const POINT s = on(fromDeg), e = on(toDeg);
        Use(color, width, PS_ENDCAP_ROUND, std::nullopt);
        ::SetArcDirection(dc_, AD_COUNTERCLOCKWISE);
        ::Arc(dc_, a.x, a.y, b.x, b.y, s.x, s.y, e.x, e.y);
        Done();
    }
    void Rows(COLORREF top, COLORREF bottom) {
        for (int y = 0; y < h_; ++y) {
            const RECT row{x0_, y0_ + y, x0_ + w_, y0_ + y + 1};
            // Dividing by h_ - 1 makes the last row exactly the bottom colour: five rows get 0,
            // 0.25, 0.5, 0.75 and 1. A single row takes the top colour, which avoids dividing by
            // zero.
            HBRUSH brush = ::CreateSolidBrush(Mix(top, bottom, h_ > 1 ? double(y) / (h_ - 1) : 0));
            ::FillRect(dc_, &row, brush);
            ::DeleteObject(brush);
        }
    }
    HDC Dc() const { return dc_; }

private:
    // Creates the pen and brush and selects them, keeping the old ones for Done. There is one set
    // of fields, so every Use needs its Done before the next Use. Without a fill the null brush
    // leaves the inside untouched.
    void Use(COLORREF pen, double width, DWORD cap, std::optional<COLORREF> fill) {
        LOGBRUSH lb{BS_SOLID, pen, 0};
        // Only a geometric pen honours the cap and join styles at any width. Widths round to whole
        // pixels, and the lower limit of 1 keeps thin lines visible in small pictures.
        pen_ = ::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | cap | PS_JOIN_ROUND, DWORD(std::max(1L, std::lround(width))),
                              &lb, 0, nullptr);
        brush_ = fill ? ::CreateSolidBrush(*fill) : static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
        oldPen_ = ::SelectObject(dc_, pen_);
        oldBrush_ = ::SelectObject(dc_, brush_);
    }
    // The old objects go back first, because GDI does not delete a pen or brush that is still
    // selected. Deleting the stock null brush does no harm, so it needs no special case.
    void Done() {
        ::SelectObject(dc_, oldPen_);
        ::SelectObject(dc_, oldBrush_);
        ::DeleteObject(pen_);
        ::DeleteObject(brush_);
    }
    // Borrowed from the caller: Canvas neither creates nor releases it.
    HDC dc_;
    LONG x0_, y0_, w_, h_;
    HPEN pen_ = nullptr;
    HBRUSH brush_ = nullptr;
    HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr;
};

// A closed carton seen from above at an angle: the symbol of a package.
void Box(Canvas& c, double x, double y, double w, double h) {
    // The seven visible corners. For a 40 by 40 box at the origin: top (20,0), left (0,10), right
    // (40,10), mid (20,20), bottom (20,40), leftLow (0,30) and rightLow (40,30). The three faces
    // share the edges that meet at mid, and the tape then runs from (10,5) to (30,15).
    const Pt top{x + w / 2, y}, left{x, y + h * 0.25}, right{x + w, y + h * 0.25}, mid{x + w / 2, y + h * 0.5},
        bottom{x + w / 2, y + h}, leftLow{x, y + h * 0.75}, rightLow{x + w, y + h * 0.75};
    const double edge = std::max(1.0, w / 40);
    c.Polygon({top, right, mid, left}, kAmberLight, kAmberEdge, edge);
    c.Polygon({left, mid, bottom, leftLow}, kAmber, kAmberEdge, edge);
    c.Polygon({mid, right, rightLow, bottom}, kAmberDark, kAmberEdge, edge);
    // The tape across the lid.
    c.Line({{(top.x + left.x) / 2, (top.y + left.y) / 2}, {(right.x + mid.x) / 2, (right.y + mid.y) / 2}}, kTape,
           std::max(1.0, w / 16), PS_ENDCAP_FLAT);
}

void Arrow(Canvas& c, Pt from, Pt to, COLORREF color, double width) {
    const double dx = to.x - from.x, dy = to.y - from.y, len = std::hypot(dx, dy);
    // Equal points have no direction, and the division below would be by zero.
    if (len <= 0) return;
    const Pt u{dx / len, dy / len}, n{-u.y, u.x};
    const double head = width * 1.6;
    // The shaft stops at the base of the head, with a flat cap, so that it does not blunt the tip.
    // The head is 2.4 widths long and 3.2 across: a width of 10 gives 24 by 32.
    const Pt base{to.x - u.x * head * 1.5, to.y - u.y * head * 1.5};
    c.Line({from, base}, color, width, PS_ENDCAP_FLAT);
    c.Fill({to, {base.x + n.x * head, base.y + n.y * head}, {base.x - n.x * head, base.y - n.y * head}}, color);
}

void Welcome(Canvas& c) {
    const double W = c.W(), H = c.H();
    c.Rows(kDarkBlue, kSkyBottom);
    // Soft rings of light: each a little lighter than the sky it sits on.
    for (int i = 3; i >= 0; --i) {
        // The largest ring comes first, or it would hide the smaller ones. The radius runs from
        // 1.01 W with 4% white down to 0.35 W with 10%. It depends on the width alone, so the
        // rings stay round in a tall picture.
        const double r = W * (0.35 + 0.22 * i);
        const Pt centre{W * 0.3, H * 0.22};
        const COLORREF ring = Mix(Mix(kDarkBlue, kSkyBottom, 0.3), kWhite, 0.04 + 0.02 * (3 - i));
        c.Ellipse({centre.x - r, centre.y - r}, {centre.x + r, centre.y + r}, ring, ring);
    }
    // Three packages stacked towards the computer's disc.
    const double w = W * 0.46;
    // The rear package goes first and the two in front overlap it. Their heights also come from w,
    // which keeps the cartons in proportion whatever the rect's shape.
    Box(c, W * 0.27, H * 0.50, w, w);
    Box(c, W * 0.06, H * 0.62, w * 0.8, w * 0.8);
    Box(c, W * 0.52, H * 0.66, w * 0.8, w * 0.8);
    Arrow(c, {W * 0.5, H * 0.12}, {W * 0.5, H * 0.44}, RGB(0xf0, 0xf4, 0xfa), W / 18.0);
}

void Header(Canvas& c) {
    Box(c, c.W() * 0.12, c.H() * 0.14, c.W() * 0.76, c.H() * 0.76);
}

void Disc(Canvas& c, COLORREF color) {
    // The inset is a fixed 2 pixels, not a fraction, and leaves room for the rim at any size.
    c.Ellipse({2, 2}, {c.W() - 2, c.H() - 2}, color, Mix(color, RGB(0, 0, 0), 0.25));
    // The light from the upper left.
    c.Ellipse({c.W() * 0.2, c.H() * 0.14}, {c.W() * 0.62, c.H() * 0.56}, Mix(color, kWhite, 0.18),
              Mix(color, kWhite, 0.18));
}

void Choice(Canvas& c) {
    const double W = c.W(), H = c.H(), w = W / 16.0;
    Disc(c, kBlue);
    const Pt o{W * 0.2, H * 0.5};
    Arrow(c, o, {W * 0.76, H * 0.26}, kWhite, w);
    Arrow(c, o, {W * 0.84, H * 0.5}, kWhite, w);
    Arrow(c, o, {W * 0.76, H * 0.74}, kWhite, w);
}

void Install(Canvas& c) {
    const double W = c.W(), H = c.H();
    Box(c, W * 0.1, H * 0.3, W * 0.7, H * 0.68);
    // Drawn after the box so that the head lies over it. At 0.72 W the lid spans about 0.43 H to
    // 0.51 H, so the tip at 0.5 H lands on the lid.
    Arrow(c, {W * 0.72, H * 0.02}, {W * 0.72, H * 0.5}, kGreen, W / 10.0);
}

void Update(Canvas& c) {
    const double W = c.W(), H = c.H(), w = W / 12.0;
    Disc(c, kGreen);
    const Pt tl{W * 0.22, H * 0.22}, br{W * 0.78, H * 0.78};
    // Each arc covers 140 degrees; 420 is 60 after a full turn. That leaves gaps of 40 degrees,
    // from 240 to 280 and from 60 to 100, for the heads.
    c.Arc(tl, br, 100, 240, kWhite, w);
    c.Arc(tl, br, 280, 420, kWhite, w);
    // Heads at the ends of both arcs, pointing round the circle.
    const Pt centre{W / 2, H / 2};
    // Half the width of the arcs' box, (0.78 - 0.22) / 2, so in a square rect the heads sit on the
    // arcs. Change it together with tl and br.
    const double r = W * 0.28;
    for (const double deg : {240.0, 60.0}) {
        const double a = deg * std::numbers::pi / 180;
        // The middle of the head's base, where the arc ends; the point of the head lies 1.6 w
        // further on.
        const Pt tip{centre.x + r * std::cos(a), centre.y - r * std::sin(a)};
        // The direction of anticlockwise travel with y growing downwards: at 60 degrees it is
        // about (-0.87, -0.5), up and to the left.
        const Pt dir{-std::sin(a), -std::cos(a)}, n{-dir.y, dir.x};
        c.Fill({{tip.x + dir.x * w * 1.6, tip.y + dir.y * w * 1.6},
                {tip.x - n.x * w * 1.3, tip.y - n.y * w * 1.3},
                {tip.x + n.x * w * 1.3, tip.y + n.y * w * 1.3}},
               kWhite);
    }
}

void Uninstall(Canvas& c) {
    const double W = c.W(), H = c.H();
    Box(c, W * 0.06, H * 0.2, W * 0.7, H * 0.7);
    const double w = W / 9.0;
    c.Line({{W * 0.6, H * 0.06}, {W * 0.92, H * 0.38}}, kRed, w);
    c.Line({{W * 0.92, H * 0.06}, {W * 0.6, H * 0.38}}, kRed, w);
}

void Confirm(Canvas& c) {
    const double W = c.W(), H = c.H();
    const POINT a = c.At({W * 0.16, H * 0.06}), b = c.At({W * 0.82, H * 0.94});
    {
        // Canvas has no rounded rectangle, so this block does the work of Use and Done itself, and
        // must restore the old objects before it deletes its own.
        HPEN pen = ::CreatePen(PS_SOLID, 1, kGrey);
        HBRUSH brush = ::CreateSolidBrush(kWhite);
        HGDIOBJ oldPen = ::SelectObject(c.Dc(), pen), oldBrush = ::SelectObject(c.Dc(), brush);
        ::RoundRect(c.Dc(), a.x, a.y, b.x, b.y, 6, 6);
        ::SelectObject(c.Dc(), oldPen);
        ::SelectObject(c.Dc(), oldBrush);
        ::DeleteObject(pen);
        ::DeleteObject(brush);
    }
    // The clip at the top of the sheet.
    c.Polygon({{W * 0.36, H * 0.02}, {W * 0.62, H * 0.02}, {W * 0.62, H * 0.12}, {W * 0.36, H * 0.12}},
              RGB(0x9a, 0x9a, 0x9a), kGrey, 1);
    for (int i = 0; i < 3; ++i) {
        const double y = H * (0.3 + 0.22 * i);
        // Each tick starts at y, dips by 0.06 H and rises to 0.06 H above it; the rows lie at 0.3,
        // 0.52 and 0.74 H.
        c.Line({{W * 0.24, y}, {W * 0.3, y + H * 0.06}, {W * 0.4, y - H * 0.06}}, kGreen, W / 18.0);
        c.Line({{W * 0.48, y}, {W * 0.74, y}}, RGB(0x60, 0x60, 0x60), W / 24.0, PS_ENDCAP_FLAT);
    }
}

void Progress(Canvas& c) {
    const double W = c.W(), H = c.H();
    const Pt centre{W / 2, H / 2};
    const double outer = W * 0.46, inner = W * 0.34, hole = W * 0.13;
    // The gear's outline and its hole as two polygons, filled alternately.
    std::vector<POINT> points;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen slots of 22.5 degrees, even ones at the outer radius and odd ones at the inner.
        // A slot ends at the angle where the next begins, so the change of radius draws the
        // straight flank of a tooth. Slot 0 runs from -11.25 to 11.25 degrees.
        const double a0 = (i - 0.5) * std::numbers::pi / teeth, a1 = (i + 0.5) * std::numbers::pi / teeth;
        const double r = i % 2 == 0 ? outer : inner;
        points.push_back(c.At({centre.x + r * std::cos(a0), centre.y + r * std::sin(a0)}));
        points.push_back(c.At({centre.x + r * std::cos(a1), centre.y + r * std::sin(a1)}));
    }
    const int outline = int(points.size());
    const int holePoints = 24;
    for (int i = 0; i < holePoints; ++i) {
        const double a = 2 * std::numbers::pi * i / holePoints;
        points.push_back(c.At({centre.x + hole * std::cos(a), centre.y + hole * std::sin(a)}));
    }
    // Must match the order and number of the points above: 32 for the outline, then 24 for the
    // hole.
    const INT counts[] = {outline, holePoints};
    HPEN pen = ::CreatePen(PS_SOLID, 1, kDarkBlue);
    HBRUSH brush = ::CreateSolidBrush(Mix(RGB(0x9c, 0xb6, 0xd8), kBlue, 0.45));
    HGDIOBJ oldPen = ::SelectObject(c.Dc(), pen), oldBrush = ::SelectObject(c.Dc(), brush);
    // Alternate filling leaves the hole open, as it lies inside both polygons. Winding mode would
    // fill it, because both run the same way round.
    const int oldMode = ::SetPolyFillMode(c.Dc(), ALTERNATE);
    ::PolyPolygon(c.Dc(), points.data(), counts, 2);
    ::SetPolyFillMode(c.Dc(), oldMode);
    ::SelectObject(c.Dc(), oldPen);
    ::SelectObject(c.Dc(), oldBrush);
    ::DeleteObject(pen);
    ::DeleteObject(brush);
}

}  // namespace

// Names match exactly, including case; an unknown name draws nothing and reports nothing.
void DrawPicture(HDC dc, const RECT& rect, const std::string& name) {
    using Painter = void (*)(Canvas&);
    struct Entry {
        const char* name;
        Painter paint;
    };
    // A new picture needs a painter with this signature and a row here.
    static const Entry entries[] = {
        {"welcome", Welcome}, {"header", Header},   {"page2", Choice},  {"page3", Install},
        {"page4", Update},    {"page5", Uninstall}, {"page6", Confirm}, {"page7", Progress},
    };
    for (const Entry& e : entries) {
        if (name != e.name) continue;
        Canvas canvas(dc, rect);
        e.paint(canvas);
        return;
    }
}

}  // namespace orv
