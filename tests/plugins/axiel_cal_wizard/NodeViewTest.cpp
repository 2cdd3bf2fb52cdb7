// The node view drawn by Mesa's software renderer on a virtual X display (the offscreen platform has no OpenGL):
// the frame is saved for a look and must show the model, with its label, turning from frame to frame; without the
// label picture the model still turns with a plain lid.
#include "CNodeView.h"

#include <QApplication>
#include <QOpenGLContext>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

#include "AxielHost.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "prefs/CPreferences.h"

using namespace axiel;

namespace
{
struct Census
{
    int drawn = 0;     // pixels that are not the white background
    int labelBlue = 0; // pixels of the label's blue band
    std::set<QRgb> colours;
};

Census census(const QImage& image)
{
    Census c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QColor p = image.pixelColor(x, y);
            c.colours.insert(p.rgb());
            if (p.red() < 240 || p.green() < 240 || p.blue() < 240)
                ++c.drawn;
            if (p.blue() > 100 && p.red() < 60 && p.green() < 100)
                ++c.labelBlue;
        }
    return c;
}

class NodeView : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(QGuiApplication::platformName(), "offscreen") << "run this under xvfb-run with QT_QPA_PLATFORM=xcb";
        m_prefs.m_appFolder = m_install.path().string();
        m_host.prefs = &m_prefs;
        Context().SetHost(&m_host);
    }
    void TearDown() override { Context().SetHost(nullptr); }

    void installLabel()
    {
        const auto folder = m_install.path() / "plugins" / "axiel_cal_wizard";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::filesystem::path(HALVANE_PLUGIN_DATA_DIR) / "top_square.bmp",
                                   folder / "top_square.bmp");
    }

    // The next frame as drawn, once the view has a context.
    QImage frame(CNodeView& view)
    {
        EXPECT_TRUE(halvane::test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return view.isValid();
            },
            std::chrono::seconds(10)));
        return view.grabFramebuffer();
    }

    halvane::test::TempDir m_install;
    CPreferences m_prefs;
    SPluginHost m_host{};
};

TEST_F(NodeView, TheModelIsDrawnWithItsLabelAndTurnsFrameByFrame)
{
    installLabel();
    CNodeView view;
    view.resize(320, 240);
    view.SetView(1);
    view.SetProjection(320, 240);
    view.show();
    const QImage first = frame(view);
    ASSERT_FALSE(first.isNull());
    std::filesystem::create_directories(HALVANE_TEST_OUTPUT_DIR);
    first.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/axiel-node-view.png");
    EXPECT_TRUE(view.HasTexture());
    const Census a = census(first);
    // The model covers a good part of the frame and is more than one flat colour: black housing, white lid, the
    // label's blue band, the gold connector, shading.
    EXPECT_GT(a.drawn, first.width() * first.height() / 20) << "blank frame";
    EXPECT_GT(a.colours.size(), 10u);
    EXPECT_GT(a.labelBlue, 50) << "no label on the lid";

    // Each frame turns the model five degrees; a quarter turn later it looks different.
    const float start = view.Angle();
    for (int i = 0; i < 17; ++i)
        view.grabFramebuffer();
    EXPECT_FLOAT_EQ(view.Angle(), std::fmod(start + 85.0f, 360.0f));
    const QImage later = view.grabFramebuffer();
    later.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/axiel-node-view-turned.png");
    int changed = 0;
    for (int y = 0; y < later.height(); ++y)
        for (int x = 0; x < later.width(); ++x)
            changed += first.pixel(x, y) != later.pixel(x, y);
    EXPECT_GT(changed, later.width() * later.height() / 50) << "the model did not turn";
}

TEST_F(NodeView, WithoutTheLabelPictureTheModelStillTurnsWithAPlainLid)
{
    CNodeView view;
    view.resize(320, 240);
    view.SetView(0);
    view.show();
    const QImage image = frame(view);
    EXPECT_FALSE(view.HasTexture());
    const Census c = census(image);
    EXPECT_GT(c.drawn, image.width() * image.height() / 20);
    EXPECT_EQ(c.labelBlue, 0);
    const float before = view.Angle();
    view.grabFramebuffer();
    EXPECT_FLOAT_EQ(view.Angle(), std::fmod(before + 5.0f, 360.0f));
}
} // namespace
