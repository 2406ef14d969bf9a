// The forms of the desk, the about box and the initialisation tool: object
// names, kinds and key properties (the windows connect slots by object name,
// so a renamed object silently loses its handler), and the generated
// resources they name.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGraphicsView>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <array>
#include <map>
#include <QFile>
#include <QTimer>

#include "support/QtTestApp.h"
#include "ui_About.h"
#include "ui_Ostrin.h"
#include "ui_Veldra.h"

// Builds each window with its generated setupUi on a fresh QMainWindow or QDialog and compares the
// result with tables of expected properties, then reads the compiled-in images, icon and mesh that
// go with the forms. Forms::SetUp runs before each test and registers the resources first, then
// makes sure an application object exists, which Qt needs before a widget is made. Check does the
// table comparison for the window tests, and later lines look at what a table row cannot express.
// InitResources stands outside the namespace because Q_INIT_RESOURCE declares an external
// function, which inside a namespace would become a different symbol and fail to link.
static void InitResources() { Q_INIT_RESOURCE(desk); }

namespace {

// One expected fact about one object. An object with several facts takes several rows, and the
// QVariant lets text, numbers, flags and sizes share a table. Rows that test the kind only pass an
// empty value, which is not read.
struct Expect {
  const char *name;
  const char *kind;
  const char *property;  // null: kind only
  QVariant value;
};

// Applies the rows in order. A missing object ends the rest of the table, since ASSERT returns
// from this function, but the calling test then carries on with its own checks.
void Check(QObject *root, const std::vector<Expect> &table) {
  for (const Expect &e : table) {
    // findChild searches descendants only, so rows about the window itself, such as "VeldraClass",
    // need the comparison with the root's own name.
    QObject *o = root->objectName() == e.name ? root : root->findChild<QObject *>(e.name);
    ASSERT_NE(o, nullptr) << e.name;
    // inherits follows the whole class chain, so a subclass of the named kind passes too: a widget
    // promoted from QLabel would still count as a QLabel.
    EXPECT_TRUE(o->inherits(e.kind)) << e.name << " is a " << o->metaObject()->className();
    if (e.property) {
      // An unknown property name yields an invalid QVariant, which equals none of the values in
      // the tables, so a misspelled property fails here instead of passing unnoticed.
      EXPECT_EQ(o->property(e.property), e.value) << e.name << "." << e.property << " = "
                                                  << o->property(e.property).toString().toStdString();
    }
  }
}

struct Forms : ::testing::Test {
  void SetUp() override {
    // Registration has to come before any setupUi or ":/" path is used. Repeating it for each test
    // does no harm.
    InitResources();
    // A fatal failure in SetUp keeps the test body from running, so no widget is built without an
    // application.
    ASSERT_NE(tkltest::TestApplication(false), nullptr);
  }
};

TEST_F(Forms, DeskWindow) {
  QMainWindow w;
  // The Ui object holds plain pointers only; the widgets belong to the window through Qt's parent
  // tree and go with it.
  Ui::VeldraClass ui;
  ui.setupUi(&w);
  std::vector<Expect> table = {
      {"VeldraClass", "QMainWindow", "windowTitle", "Veldra"},
      {"VeldraClass", "QMainWindow", "size", QSize(711, 618)},
      {"actionHelp", "QAction", "text", "Online Help..."},
      {"actionAbout", "QAction", "text", "About..."},
      {"menuAbout", "QMenu", "title", "Help"},
      {"deviceList", "QComboBox", nullptr, {}},
      {"labelFirmware", "QLabel", "text", "firmware"},
      {"labelDescFirmware", "QLabel", "text", "N/A"},
      {"labelDescOS", "QLabel", "text", "N/A"},
      {"labelDescSDKVersion", "QLabel", "text", "N/A"},
      {"label_83", "QLabel", "text", "Software version"},
      {"widget", "QWidget", "styleSheet", "image: url(:/logo-sdk-white.png);"},
      {"widget", "QWidget", "minimumSize", QSize(161, 54)},
      {"widget", "QWidget", "maximumSize", QSize(161, 54)},
      {"buttonCalib", "QPushButton", "text", "Automatic Initialization"},
      {"tabWidget", "QTabWidget", "currentIndex", 0},
      {"labelX", "QLabel", "text", "+000.000 mm"},
      {"labelG", "QLabel", "text", "+000.000 deg"},
      {"labelGdeg", "QLabel", "text", "+000.000 deg"},
      {"optionForce", "QCheckBox", "checked", false},
      {"optionButtonEmulation", "QCheckBox", "checked", true},
      {"optionLock", "QCheckBox", "text", "lock"},
      {"optionGripperForce", "QCheckBox", "text", "gripper force"},
      {"groupForce", "QGroupBox", "checkable", true},
      {"groupForce", "QGroupBox", "checked", false},
      {"groupMotor", "QGroupBox", "checkable", true},
      {"groupMotor", "QGroupBox", "title", "Actuators"},
      {"groupSensors", "QGroupBox", "title", "Encoders"},
      {"groupButtons", "QGroupBox", "title", "Buttons"},
      {"sliderForceX", "QSlider", "minimum", -100},
      {"sliderForceG", "QSlider", "maximum", 100},
      {"labelForceX", "QLabel", "text", "00.00 N"},
      {"labelTorqueB", "QLabel", "text", "0.000 Nm"},
      {"testDuration", "QSpinBox", "maximum", 600},
      {"testDuration", "QSpinBox", "value", 20},
      {"buttonTestRun", "QPushButton", "text", "Run Test"},
      {"buttonTestRun", "QPushButton", "checkable", false},
      {"progressTest", "QProgressBar", "value", 0},
      {"graphicsView", "QGraphicsView", "interactive", false},
      {"testLog", "QCheckBox", "text", "use logarithmic scale"},
      {"statusBar", "QStatusBar", "sizeGripEnabled", false},
  };
  Check(&w, table);
  // The eight channels are named by number, 0 to 7, so the names are composed rather than listed
  // in the table.
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    auto *motor = w.findChild<QSlider *>(QString::fromStdString("sliderMotor" + n));
    ASSERT_NE(motor, nullptr) << i;
    // The range is that of a uint16_t, the type in which GetMot returns actuator values, and 32768
    // is its midpoint.
    EXPECT_EQ(motor->maximum(), 65535);
    EXPECT_EQ(motor->value(), 32768);
    // isEnabled is also false when an ancestor is disabled, as the children of an unchecked
    // checkable group box are, so this tests the effective state and not just the slider's own
    // flag.
    EXPECT_FALSE(motor->isEnabled());
    auto *enc = w.findChild<QSlider *>(QString::fromStdString("sliderEnc" + n));
    ASSERT_NE(enc, nullptr) << i;
    EXPECT_EQ(enc->maximum(), 400000);
    EXPECT_EQ(enc->value(), 5000);
    EXPECT_EQ(w.findChild<QLabel *>(QString::fromStdString("tagMotor" + n))->text().toStdString(), "DAC" + n);
    EXPECT_EQ(w.findChild<QLabel *>(QString::fromStdString("tagEnc" + n))->text().toStdString(), "ENC" + n);
    EXPECT_EQ(w.findChild<QLabel *>(QString::fromStdString("labelEnc" + n))->text(), "+000000");
  }
  // The tabs, in order, with their titles.
  const char *tabs[][2] = {{"tabSensors", "Sensors and Actuators"}, {"tabBase", "Base"},
                           {"tabWrist", "Wrist"}, {"tabGripper", "Gripper"},
                           {"tabPerformance", "Performance Test"}};
  // Must be fatal: widget(i) returns null past the last tab, and the loop below dereferences it.
  ASSERT_EQ(ui.tabWidget->count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ui.tabWidget->widget(i)->objectName(), tabs[i][0]);
    EXPECT_EQ(ui.tabWidget->tabText(i), tabs[i][1]);
  }
  // The force grid skips row 4; each slider sits in column 3 of its row.
  const std::pair<const char *, int> rows[] = {{"sliderForceX", 0}, {"sliderForceY", 1},
                                               {"sliderForceZ", 2}, {"sliderTorqueA", 3},
                                               {"sliderTorqueB", 5}, {"sliderTorqueG", 6},
                                               {"sliderForceG", 7}};
  for (const auto &r : rows) {
    const int index = ui.gridLayout_2->indexOf(w.findChild<QWidget *>(r.first));
    int row, column, rs, cs;
    // The position comes from the layout's own records, so the window need not be shown. The call
    // also hands back the row and column spans, which are not compared.
    ui.gridLayout_2->getItemPosition(index, &row, &column, &rs, &cs);
    EXPECT_EQ(row, r.second) << r.first;
    EXPECT_EQ(column, 3) << r.first;
  }
  // 75 is bold on Qt's 0 to 99 weight scale. On the 1 to 1000 scale bold is 700, so this number
  // holds for the first scale only.
  EXPECT_EQ(ui.label_2->font().weight(), 75);
  EXPECT_FALSE(w.windowIcon().isNull());
}

TEST_F(Forms, AboutBox) {
  QDialog d;
  Ui::About ui;
  ui.setupUi(&d);
  Check(&d, {{"About", "QDialog", "windowTitle", "About"},
             {"About", "QDialog", "size", QSize(650, 364)},
             {"About", "QDialog", "windowModality", static_cast<int>(Qt::WindowModal)},
             {"widget", "QWidget", "minimumSize", QSize(161, 54)},
             {"widget", "QWidget", "maximumSize", QSize(161, 54)},
             {"label", "QLabel", "wordWrap", true},
             {"label", "QLabel", "openExternalLinks", true},
             {"buttonBox", "QDialogButtonBox", "layoutDirection", static_cast<int>(Qt::RightToLeft)}});
  // The whole set of flags is compared, so an additional button such as Cancel would fail as well.
  EXPECT_EQ(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok);
  EXPECT_TRUE(ui.label->text().contains("LGPL") || ui.label->text().contains("Lesser General Public"));
  d.show();
  // exec() blocks until the dialog closes, so the click has to be queued beforehand; a zero timer
  // fires only once exec() runs the event loop. Nothing here connects the button, so the Accepted
  // result shows that the form itself leads OK to accept().
  QTimer::singleShot(0, ui.buttonBox->button(QDialogButtonBox::Ok), &QPushButton::click);
  EXPECT_EQ(d.exec(), QDialog::Accepted);
}

TEST_F(Forms, InitialisationToolWindow) {
  QMainWindow w;
  Ui::OstrinClass ui;
  ui.setupUi(&w);
  Check(&w, {{"OstrinClass", "QMainWindow", "windowTitle", "Ostrin"},
             {"OstrinClass", "QMainWindow", "size", QSize(840, 153)},
             {"actionAbout", "QAction", "text", "About..."},
             {"menuHelp", "QMenu", "title", "Help"},
             {"centralWidget", "QWidget", nullptr, {}},
             {"labelDescOS", "QLabel", "text", "N/A"},
             {"label_3", "QLabel", "text", "Operating System"},
             {"widget", "QWidget", "styleSheet", "image: url(:/logo-sdk-white.png);"},
             {"widget", "QWidget", "maximumSize", QSize(161, 54)},
             {"deviceBox", "QGroupBox", "title", "Device List"},
             {"statusBar", "QStatusBar", "sizeGripEnabled", false},
             {"menuBar", "QMenuBar", "geometry", QRect(0, 0, 840, 20)}});
  // Read through the ui pointers because only the horizontal half matters; a table row on
  // sizePolicy would compare the vertical half and the stretch factors too.
  EXPECT_EQ(ui.centralWidget->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(ui.deviceBox->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
}

TEST_F(Forms, GeneratedResourcesLoad) {
  const QImage logo(":/logo-sdk-white.png");
  ASSERT_FALSE(logo.isNull());
  // The same size as the fixed minimum and maximum of the widget whose style sheet shows the logo,
  // so the picture fills it without scaling.
  EXPECT_EQ(logo.size(), QSize(161, 54));
  EXPECT_TRUE(logo.hasAlphaChannel());
  int opaque = 0;
  for (int y = 0; y < logo.height(); ++y) {
    // Each comparison adds 0 or 1, which counts the pixels whose alpha, 0 to 255, is above 128.
    for (int x = 0; x < logo.width(); ++x) opaque += qAlpha(logo.pixel(x, y)) > 128;
  }
  EXPECT_GT(opaque, 200);  // something is drawn, on a transparent ground
  // Half of 161 * 54 = 8694 pixels is 4347, so a logo with a filled background fails here, as an
  // empty one does above.
  EXPECT_LT(opaque, 161 * 54 / 2);
  for (const char *name : {":/logo-qx-black.png", ":/logo-qx-white.png"}) {
    EXPECT_FALSE(QImage(name).isNull()) << name;
  }
  const QIcon icon(":/qx.ico");
  EXPECT_FALSE(icon.isNull());
  // An .ico file can hold several images. Both of these sizes must be among them, while further
  // sizes are allowed.
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(64, 64)));
}

// The handle mesh: a closed lathe surface whose faces index its vertices
// and whose normals point away from the axis.
TEST_F(Forms, HandleMeshIsAClosedLathe) {
  QFile f(":/VarnokHandle.obj");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  std::istringstream in(f.readAll().toStdString());
  // Vertices and normals in file order. The checks at the end pair them by position, not by the
  // normal index a face corner may carry.
  std::vector<std::array<double, 3>> v, n;
  std::map<std::pair<int, int>, int> edges;
  std::string line, material;
  size_t faces = 0;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string tag;
    l >> tag;
    if (tag == "v" || tag == "vn") {
      std::array<double, 3> p;
      l >> p[0] >> p[1] >> p[2];
      (tag == "v" ? v : n).push_back(p);
    } else if (tag == "usemtl") {
      l >> material;
    } else if (tag == "f") {
      int idx[3];
      for (int &i : idx) {
        std::string corner;
        l >> corner;
        // Keeps the vertex number of a corner: "12//12" and "12/3/12" both give 12, and a corner
        // without a slash is taken whole. These numbers count from 1 and must name a vertex
        // already read, so the file has to list vertices before the faces that use them.
        i = std::stoi(corner.substr(0, corner.find('/')));
        ASSERT_GE(i, 1);
        ASSERT_LE(static_cast<size_t>(i), v.size());
      }
      // The modulo closes the triangle: corners 1 2 3 give the edges 1-2, 2-3 and 3-1. A neighbour
      // wound the same way crosses the shared side as 2-1. A hole leaves the edges of its rim
      // without such a partner, and so does a lone flipped triangle, which repeats its neighbour's
      // direction.
      for (int k = 0; k < 3; ++k) ++edges[{idx[k], idx[(k + 1) % 3]}];
      ++faces;
    }
  }
  EXPECT_EQ(material, "HANDLE");
  // Fatal because the last loop indexes the normals by the number of vertices.
  ASSERT_EQ(v.size(), n.size());
  EXPECT_GT(faces, 500u);
  // Closed and consistently wound: every directed edge has its reverse.
  for (const auto &e : edges) {
    EXPECT_EQ(edges.count({e.first.second, e.first.first}), 1u) << e.first.first << "-" << e.first.second;
  }
  // Its middle is its origin, the pivot the wrist view turns it about.
  double low = 0, high = 0;
  for (const auto &p : v) {
    low = std::min(low, p[2]);
    high = std::max(high, p[2]);
  }
  EXPECT_GT(high - low, 100.0);
  // Equal reach to both sides of zero, say -60 to 60, sums to 0. As both limits start at 0, a mesh
  // lying wholly above the origin keeps low at 0 and fails with its full height.
  EXPECT_NEAR(low + high, 0.0, 1e-6) << low << " to " << high;
  for (size_t i = 0; i < v.size(); ++i) {
    // The dot product of position and normal across the z axis: positive when the normal points
    // outward, and 0 for a flat end whose normal runs along the axis. The small negative tolerance
    // absorbs rounding.
    const double radial = v[i][0] * n[i][0] + v[i][1] * n[i][1];
    EXPECT_GE(radial, -1e-6) << i;
    EXPECT_NEAR(n[i][0] * n[i][0] + n[i][1] * n[i][1] + n[i][2] * n[i][2], 1.0, 1e-3) << i;
  }
  QFile mtl(":/VarnokHandle.mtl");
  ASSERT_TRUE(mtl.open(QIODevice::ReadOnly));
  // The name that the mesh selects with usemtl must be defined here, or the handle would have no
  // material.
  EXPECT_TRUE(mtl.readAll().contains("newmtl HANDLE"));
}

}  // namespace
