#pragma once
// The turning model of the node on the accelerometer calibration page: a black octagonal housing, a lid whose top
// carries the label picture, and an antenna with a gold connector, drawn with GL and GLU in immediate mode. The model
// turns about one axis to show how to rotate the real node for the chosen channel; each frame drawn turns it five
// degrees further.
#include <QOpenGLWidget>
#include <filesystem>

class GLUquadric;

namespace axiel
{
class CNodeView : public QOpenGLWidget
{
    Q_OBJECT

  public:
    explicit CNodeView(QWidget* parent = nullptr);
    ~CNodeView() override;

    // 0: camera at (0, 13, 13), turning about X (channel 1); 1: camera at (0, 1, 18), turning about Y (channels 2
    // and 3). -1 until the page chooses.
    void SetView(int view);
    int View() const { return m_view; }
    void SetAngle(float degrees) { m_angle = degrees; }
    float Angle() const { return m_angle; }
    // Draws the next frame.
    void DrawFrame() { update(); }
    // The projection's aspect comes from the page's client size, not the frame's.
    void SetProjection(int width, int height);
    // The label picture's file: the install folder's plugins/axiel_cal_wizard/top_square.bmp.
    static std::filesystem::path TexturePath();
    bool HasTexture() const { return m_texture != 0; }

  protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

  private:
    void LoadTexture();
    void applyProjection();
    void drawLid();
    void drawHousing();
    void drawAntennaAndConnector();

    int m_view = -1;
    float m_angle = 0;
    int m_width = 1;
    int m_height = 1;
    unsigned m_texture = 0;
    GLUquadric* m_quadric = nullptr;
};
} // namespace axiel
