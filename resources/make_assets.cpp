// SPDX-License-Identifier: MIT
// Draws the bench's start-up picture and its icon. The picture is made for matting: a ginger
// fur ball whose soft, strand-by-strand edge lies over a cool, defocused background, with a
// few grass blades in front, so the trimap brush and the matte have real work to do.
// Usage: velorin-make-assets <start-up picture .jpg> <icon .png>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr double kPi = std::numbers::pi;

// A fixed seed and our own mapping to reals, so every build draws the same picture.
class Random {
public:
    explicit Random(std::uint32_t seed) : m_Engine(seed) {}

    double Uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(m_Engine()) / 4294967296.0;
    }

private:
    std::mt19937 m_Engine;
};

void DrawBackground(QPainter& p, Random& rnd) {
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(32, 84, 120));
    sky.setColorAt(0.6, QColor(58, 132, 150));
    sky.setColorAt(1.0, QColor(40, 96, 78));
    p.fillRect(0, 0, kWidth, kHeight, sky);
    // Defocused lights: large soft discs.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        const double x = rnd.Uniform(0, kWidth);
        const double y = rnd.Uniform(0, kHeight * 0.8);
        const double r = rnd.Uniform(18, 60);
        QRadialGradient g(x, y, r);
        const int tone = static_cast<int>(rnd.Uniform(150, 230));
        g.setColorAt(0.0, QColor(tone - 40, tone, 255, 70));
        g.setColorAt(0.7, QColor(tone - 40, tone, 255, 40));
        g.setColorAt(1.0, QColor(tone - 40, tone, 255, 0));
        p.setBrush(g);
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

// Fur colour at a strand: dark brown in shadow, ginger in the light from the top left, cream
// towards the tips of the outer strands.
QColor FurColour(Random& rnd, double light, double tip) {
    const double shade = rnd.Uniform(0.8, 1.1);
    const auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
    const double r = mix(mix(80, 215, light), 248, tip) * shade;
    const double g = mix(mix(38, 132, light), 214, tip) * shade;
    const double b = mix(mix(16, 60, light), 160, tip) * shade;
    const auto c = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
    return QColor(c(r), c(g), c(b), static_cast<int>(rnd.Uniform(140, 235)));
}

// One strand: a thin curved stroke growing from its root at the given angle.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a polar step, angle then length
void DrawStrand(QPainter& p, Random& rnd, QPointF root, double angle, double length,
                const QColor& colour) {
    const double x = root.x();
    const double y = root.y();
    const double bend = rnd.Uniform(-0.5, 0.5);
    const double mid = angle + bend * 0.5;
    const double end = angle + bend;
    QPainterPath path(QPointF(x, y));
    path.quadTo(x + std::cos(mid) * length * 0.55, y + std::sin(mid) * length * 0.55,
                x + std::cos(end) * length, y + std::sin(end) * length);
    p.setPen(QPen(colour, rnd.Uniform(0.5, 1.3), Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

void DrawFurBall(QPainter& p, Random& rnd) {
    const double cx = 400;
    const double cy = 290;
    const double radius = 150;
    // A little lumpy, not a perfect disc.
    const auto edge = [radius](double a) {
        return radius * (1.0 + 0.07 * std::sin(3 * a + 1.0) + 0.04 * std::sin(7 * a + 2.0));
    };
    static constexpr double kLight[] = {-0.5, -0.6, 0.62}; // from the top left, towards us
    QRadialGradient body(cx - 50, cy - 60, radius * 1.3);
    body.setColorAt(0.0, QColor(200, 120, 56));
    body.setColorAt(1.0, QColor(92, 42, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(QPointF(cx, cy), radius * 0.95, radius * 0.95);
    p.setBrush(Qt::NoBrush);
    // Rings from the centre out, so the outer strands lie on top and make the soft edge.
    constexpr int kRings = 6;
    for (int ring = 0; ring < kRings; ++ring) {
        const int strands = 2500 + 1500 * ring;
        for (int i = 0; i < strands; ++i) {
            const double a = rnd.Uniform(0, 2 * kPi);
            const double rel = (ring + rnd.Uniform(0, 1)) / kRings; // 0 centre .. 1 edge
            const double d = edge(a) * rel * 0.97;
            // Lit like a sphere: the surface normal under the root against the light.
            const double nx = std::cos(a) * rel;
            const double ny = std::sin(a) * rel;
            const double nz = std::sqrt(std::max(0.0, 1.0 - rel * rel));
            const double lambert = std::max(0.0, nx * kLight[0] + ny * kLight[1] + nz * kLight[2]);
            const double light = std::clamp(0.2 + 0.85 * lambert, 0.0, 1.0);
            const double tip = std::clamp((rel - 0.75) / 0.25, 0.0, 1.0) * rnd.Uniform(0.0, 0.5);
            const double length = 12 + 70 * rel * rel * rnd.Uniform(0.6, 1.3);
            DrawStrand(p, rnd, QPointF(cx + std::cos(a) * d, cy + std::sin(a) * d),
                       a + rnd.Uniform(-0.45, 0.45) * (1.4 - rel), length,
                       FurColour(rnd, light, tip));
        }
    }
    // A few stray hairs far out, the hardest part of the edge.
    for (int i = 0; i < 180; ++i) {
        const double a = rnd.Uniform(0, 2 * kPi);
        const double d = edge(a) * rnd.Uniform(0.85, 1.05);
        DrawStrand(p, rnd, QPointF(cx + std::cos(a) * d, cy + std::sin(a) * d),
                   a + rnd.Uniform(-0.5, 0.5), rnd.Uniform(60, 130), FurColour(rnd, 0.8, 0.9));
    }
}

void DrawGrass(QPainter& p, Random& rnd) {
    for (int i = 0; i < 420; ++i) {
        const double x = rnd.Uniform(-20, kWidth + 20);
        const double h = rnd.Uniform(40, 150);
        const double lean = rnd.Uniform(-35, 35);
        QPainterPath blade(QPointF(x - 2, kHeight));
        blade.quadTo(x + lean * 0.3, kHeight - h * 0.6, x + lean, kHeight - h);
        blade.quadTo(x + lean * 0.3 + 2, kHeight - h * 0.6, x + 2, kHeight);
        const int g = static_cast<int>(rnd.Uniform(90, 170));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(static_cast<int>(g * 0.35), g, static_cast<int>(g * 0.25), 235));
        p.drawPath(blade);
    }
}

QImage DrawStartupPicture() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Random rnd(20240611U);
    DrawBackground(p, rnd);
    DrawFurBall(p, rnd);
    DrawGrass(p, rnd);
    return image;
}

// The icon: a fur ball half tinted red (foreground) and half blue (background) inside the
// dark blue outline of the brush.
QImage DrawIcon() {
    constexpr int kSize = 256;
    QImage icon(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(36, 52, 72));
    p.drawRoundedRect(QRectF(8, 8, kSize - 16, kSize - 16), 40, 40);
    Random rnd(7U);
    const double c = kSize / 2.0;
    for (int i = 0; i < 1600; ++i) {
        const double a = rnd.Uniform(0, 2 * kPi);
        const double d = rnd.Uniform(20, 70);
        const double len = rnd.Uniform(14, 34);
        const bool left = std::cos(a) < 0;
        const QColor tint = left ? QColor(235, 90, 70, 200) : QColor(80, 140, 240, 200);
        p.setPen(QPen(tint, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c + std::cos(a) * d, c + std::sin(a) * d),
                   QPointF(c + std::cos(a) * (d + len), c + std::sin(a) * (d + len)));
    }
    p.setPen(QPen(QColor(0, 0, 192), 10));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(c, c), 104, 104);
    return icon;
}

} // namespace

int main(int argc, char** argv) {
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s <picture.jpg> <icon.png>\n", args[0]);
        return 2;
    }
    if (!DrawStartupPicture().save(QString::fromLocal8Bit(args[1]), "JPG", 92)) {
        std::fprintf(stderr, "cannot write %s\n", args[1]);
        return 1;
    }
    if (!DrawIcon().save(QString::fromLocal8Bit(args[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", args[2]);
        return 1;
    }
    return 0;
}
