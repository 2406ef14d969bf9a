// The desk's and the initialisation tool's resources: the window icon, the
// logos and the handle mesh of the wrist view.
#include "resgen.h"

#include <QPainter>

namespace resgen {

namespace {

const QColor kBlue(0x5b, 0x97, 0xb1);
const QColor kInk(0x22, 0x33, 0x44);

// The logo beside the device information: the mark and "TKL SDK".
QImage SdkLogo() {
  QImage img = Canvas(161, 54);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawPath(Mark(27, 27, 23));
  p.setBrush(kInk);
  p.drawPath(Text("TKL", 58, 9, 20, 1.1));
  p.setBrush(kBlue);
  p.drawPath(Text("SDK", 60, 35, 11, 1.0));
  return img;
}

QImage QxLogo(const QColor &ink) {
  QImage img = Canvas(120, 54);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  const double w = TextWidth("QX", 36);
  p.drawPath(Text("QX", (120 - w) / 2, 9, 36, 1.2));
  return img;
}

QImage IconImage() {
  QImage img = Canvas(64, 64);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(32, 32), 31, 31);
  p.setBrush(kBlue);
  p.drawPath(Mark(32, 32, 29));
  return img;
}

// The handle of the wrist view (millimetres): a grip that swells towards a
// rounded knob, turned about its axis. Its pivot, the origin the view turns
// it about and looks at, is the middle of its length: turned any way it
// stays within half its diagonal of the view's centre.
Mesh Handle() {
  constexpr double kLength = 113;
  std::vector<std::pair<double, double>> profile = {
      {0, 0},  {9, 0},  {10, 2},   {11, 20},  {12.5, 45}, {13, 60},    {12, 75},
      {10, 85}, {14, 92}, {15, 100}, {13, 108}, {8, 112},   {0, kLength}};
  for (auto &point : profile) point.second -= kLength / 2;
  return Revolve(profile, 48);
}

}  // namespace

bool DeskResources(const std::string &dir) {
  const Material handle = {"HANDLE", {0.2, 0.2, 0.2}, {0.55, 0.6, 0.65}, {0.6, 0.6, 0.6}, 40};
  const Mesh mesh = Handle();
  return WriteIco(IconImage(), {16, 24, 32, 48, 64}, dir + "/qx.ico") &&
         WritePng(SdkLogo(), dir + "/logo-sdk-white.png") &&
         WritePng(QxLogo(Qt::black), dir + "/logo-qx-black.png") &&
         WritePng(QxLogo(Qt::white), dir + "/logo-qx-white.png") &&
         WriteObj(mesh, dir + "/VarnokHandle.obj", &handle, "VarnokHandle.mtl") &&
         WriteObj(mesh, dir + "/VeldraHandle.obj", &handle, "VeldraHandle.mtl");
}

}  // namespace resgen
