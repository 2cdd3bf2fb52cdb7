/*
 * Draws the node model with the fixed GL pipeline inside a Qt widget and turns it one step with
 * each paint. Qt calls initializeGL when the context exists, which sets up the lights, the quadric
 * and the label texture; paintGL then places the camera, advances the angle and draws lid, housing
 * and antenna in turn. SetView and SetProjection can be called before that, because they leave
 * their values in members that the GL callbacks read later. The texture and the quadric are freed
 * in the destructor with the widget's context current.
 */
#include "CNodeView.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <QSurfaceFormat>
#include <cmath>

#include "AxielHost.h"
#include "BitmapFile.h"
#include "services/PromptService.h"

namespace axiel
{
namespace
{
// The eye looks at the origin with Z up, so it must not lie on the Z axis itself; the 1 in the
// second view's Y keeps its up vector usable.
struct Camera
{
    GLdouble eye[3];
    GLfloat axis[3];
};
constexpr Camera kViews[] = {
    {{0, 13, 13}, {1, 0, 0}},
    {{0, 1, 18}, {0, 1, 0}},
};

constexpr GLfloat kGold[] = {0.8314f, 0.6863f, 0.2157f};

// Must be called between glBegin(GL_QUADS) and glEnd. The normal has to be of length 1, since
// GL_NORMALIZE is not enabled here.
void quad(const GLfloat n[3], const GLfloat a[3], const GLfloat b[3], const GLfloat c[3], const GLfloat d[3])
{
    glNormal3fv(n);
    glVertex3fv(a);
    glVertex3fv(b);
    glVertex3fv(c);
    glVertex3fv(d);
}
} // namespace

CNodeView::CNodeView(QWidget* parent) : QOpenGLWidget(parent)
{
    setObjectName(QStringLiteral("frame1002"));
    QSurfaceFormat format;
    // Immediate mode, the matrix stack and GLU need desktop GL with the compatibility profile. The
    // format has to be set before Qt creates the widget's context.
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    setFormat(format);
}

CNodeView::~CNodeView()
{
    // Both stay zero if initializeGL never ran, and then no context is asked for.
    if (m_texture || m_quadric)
    {
        makeCurrent();
        if (m_texture)
            glDeleteTextures(1, &m_texture);
        if (m_quadric)
            gluDeleteQuadric(m_quadric);
        doneCurrent();
    }
}

void CNodeView::SetView(int view)
{
    m_view = view;
    // The first frame of a new view starts unturned, since paintGL adds its step after using the
    // angle.
    m_angle = 0;
    update();
}

std::filesystem::path CNodeView::TexturePath()
{
    return std::filesystem::path(InstallFolder()) / "plugins" / "axiel_cal_wizard" / "top_square.bmp";
}

void CNodeView::SetProjection(int width, int height)
{
    // At least 1 each, so that the aspect in applyProjection never divides by zero.
    m_width = std::max(1, width);
    m_height = std::max(1, height);
    // Before the widget is first shown there is no context; the sizes are then just kept, and
    // resizeGL applies them.
    if (context())
    {
        makeCurrent();
        applyProjection();
        doneCurrent();
    }
}

void CNodeView::applyProjection()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(m_width) / m_height, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void CNodeView::initializeGL()
{
    glShadeModel(GL_SMOOTH);
    glClearColor(1, 1, 1, 1);
    glClearDepth(10);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    // GL transforms a light's position by the modelview matrix of the moment. That is still the
    // identity here, so the lights stay fixed relative to the eye while the model turns.
    const GLfloat position[] = {2, 2, 0, 1};
    const GLfloat white[] = {1, 1, 1, 1};
    for (GLenum light : {GL_LIGHT0, GL_LIGHT1, GL_LIGHT2})
        glLightfv(light, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glLightfv(GL_LIGHT1, GL_AMBIENT, white);
    glLightfv(GL_LIGHT2, GL_DIFFUSE, white);
    glEnable(GL_LIGHT1);
    glEnable(GL_LIGHT2);
    glEnable(GL_LIGHT0);
    m_quadric = gluNewQuadric();
    gluQuadricNormals(m_quadric, GLU_SMOOTH);
    LoadTexture();
}

void CNodeView::LoadTexture()
{
    glGenTextures(1, &m_texture);
    const std::filesystem::path path = TexturePath();
    BitmapResult r = LoadBitmapFile(path);
    // Without its picture the lid top is plain white.
    if (r.error == BitmapError::OpenFailed)
    {
        // Setting the name back to 0 makes HasTexture tell the truth and lets drawLid bind no
        // picture. A file that cannot be opened is passed over silently; the other failures below
        // are told to the user.
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
        return;
    }
    if (!r.picture)
    {
        glDeleteTextures(1, &m_texture);
        m_texture = 0;
        halvane::Prompt(this, BitmapErrorText(r.error, path), "Error", halvane::PromptButtons::Ok);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is uploaded, and the default minifying filter wants mipmaps; without this line
    // the texture would count as incomplete and not be drawn.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The loader's rows have no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, r.picture->width, r.picture->height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 r.picture->rgb.data());
}

void CNodeView::resizeGL(int, int)
{
    // The viewport stays the whole frame; the aspect is the page's.
    if (m_width <= 1 && m_height <= 1)
    {
        m_width = std::max(1, width());
        m_height = std::max(1, height());
    }
    applyProjection();
}

void CNodeView::paintGL()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    // Anything but 1, the initial -1 included, takes the first view.
    const Camera& camera = kViews[m_view == 1 ? 1 : 0];
    gluLookAt(camera.eye[0], camera.eye[1], camera.eye[2], 0, 0, 0, 0, 0, 1);
    glRotatef(m_angle, camera.axis[0], camera.axis[1], camera.axis[2]);
    // The step comes after the rotation: 0, 5, 10 and so on, with 355 wrapping to 0, so 72 paints
    // make a full turn. A repaint that Qt asks for itself counts as a step too.
    m_angle = std::fmod(m_angle + 5.0f, 360.0f);

    glEnable(GL_TEXTURE_2D);
    // From here glColor sets the ambient and diffuse material, so the draw functions choose lit
    // colours with glColor alone.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_BLEND);
    glEnable(GL_DITHER);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glColor3f(0, 0, 0);
    drawLid();
    drawHousing();
    drawAntennaAndConnector();
}

void CNodeView::drawLid()
{
    const GLfloat x = 4, y = 4.5f, z = 2.1f;
    // The top, white under the label picture.
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glTexCoord2f(0, 0);
    // The first row uploaded is the picture's bottom, at t = 0, and lies on the +Y edge, the one
    // nearer the camera. From there +X is on the left, so s = 0 belongs at +X and the label reads
    // upright.
    glVertex3f(x, y, z);
    glTexCoord2f(0, 1);
    glVertex3f(x, -y, z);
    glTexCoord2f(1, 1);
    glVertex3f(-x, -y, z);
    glTexCoord2f(1, 0);
    glVertex3f(-x, y, z);
    glEnd();
    // With texture 0 bound, which has no image, the remaining parts are drawn untextured although
    // GL_TEXTURE_2D stays enabled.
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor3f(0, 0, 0);
    // Corners 0 to 3 go round the top, and corner i + 4 lies straight below corner i. The top face
    // is left out of the quads because it was drawn above.
    const GLfloat c[8][3] = {{x, y, z},  {-x, y, z},  {-x, -y, z},  {x, -y, z},
                             {x, y, -z}, {-x, y, -z}, {-x, -y, -z}, {x, -y, -z}};
    const GLfloat nx[] = {1, 0, 0}, mx[] = {-1, 0, 0}, ny[] = {0, 1, 0}, my[] = {0, -1, 0}, mz[] = {0, 0, -1};
    glBegin(GL_QUADS);
    quad(ny, c[0], c[1], c[5], c[4]);
    quad(my, c[3], c[7], c[6], c[2]);
    quad(nx, c[0], c[4], c[7], c[3]);
    quad(mx, c[1], c[2], c[6], c[5]);
    quad(mz, c[4], c[5], c[6], c[7]);
    glEnd();
}

void CNodeView::drawHousing()
{
    // Listed counterclockwise as seen from above; the side normals below depend on this order.
    static const GLfloat corners[8][2] = {{6, 2.5f},   {4, 4.5f},   {-4, 4.5f}, {-6, 2.5f},
                                          {-6, -2.5f}, {-4, -4.5f}, {4, -4.5f}, {6, -2.5f}};
    const GLfloat top = -1.9f, bottom = -2.3f;
    glColor3f(0, 0, 0);
    glBegin(GL_POLYGON);
    glNormal3f(0, 0, 1);
    for (const auto& p : corners)
        glVertex3f(p[0], p[1], top);
    glEnd();
    glBegin(GL_POLYGON);
    glNormal3f(0, 0, -1);
    // Backwards, so that the bottom is counterclockwise when seen from beneath.
    for (int i = 7; i >= 0; --i)
        glVertex3f(corners[i][0], corners[i][1], bottom);
    glEnd();
    glBegin(GL_QUADS);
    for (int i = 0; i < 8; ++i)
    {
        const GLfloat* a = corners[i];
        const GLfloat* b = corners[(i + 1) % 8];
        // The outward normal of the side from a to b.
        const GLfloat dx = b[0] - a[0], dy = b[1] - a[1], length = std::hypot(dx, dy);
        // For the side from (6, 2.5) to (4, 4.5), dx = -2 and dy = 2, which gives (0.71, 0.71, 0),
        // pointing away from the centre.
        glNormal3f(dy / length, -dx / length, 0);
        glVertex3f(a[0], a[1], top);
        glVertex3f(a[0], a[1], bottom);
        glVertex3f(b[0], b[1], bottom);
        glVertex3f(b[0], b[1], top);
    }
    glEnd();
}

void CNodeView::drawAntennaAndConnector()
{
    glColor3f(0, 0, 0);
    glPushMatrix();
    // Together the two turns lay the cylinder's axis along -X: it runs from (0, 1, 3.8) to (-8, 1,
    // 3.8), crossing the top piece of the connector. The sphere closes its far end, as gluCylinder
    // draws no caps.
    glRotatef(90, 1, 0, 0);
    glRotatef(-90, 0, 1, 0);
    glTranslatef(-1, 3.8f, 0);
    gluCylinder(m_quadric, 0.5, 0.5, 8, 12, 12);
    glTranslatef(0, 0, 8);
    gluSphere(m_quadric, 0.5, 12, 12);
    glPopMatrix();

    glColor3fv(kGold);
    glPushMatrix();
    // Starts 0.1 below the lid's top at 2.1, so no gap shows; each translate then moves up by the
    // height of the piece just drawn.
    glTranslatef(0, 1, 2);
    gluCylinder(m_quadric, 0.5, 0.5, 0.2, 12, 1);
    glTranslatef(0, 0, 0.2f);
    // Flat shading gives each of the six sides one tone, so the piece looks like a hexagonal nut.
    // Smooth shading must be restored for what follows.
    glShadeModel(GL_FLAT);
    gluCylinder(m_quadric, 0.6, 0.6, 1, 6, 1);
    glShadeModel(GL_SMOOTH);
    glTranslatef(0, 0, 1);
    gluCylinder(m_quadric, 0.5, 0.5, 0.2, 12, 1);
    glTranslatef(0, 0, 0.2f);
    gluCylinder(m_quadric, 0.6, 0.6, 1, 4, 1);
    glPopMatrix();
}
} // namespace axiel
