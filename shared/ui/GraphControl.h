#pragma once
// The graph control of the graph windows: a caption, an X axis (1) and a Y axis (2), plots numbered from 1 with
// their colours, each keeping the newest "chart length" points, and the track modes in which dragging pans or
// zooms. It knows nothing of nodes or streams; the windows around it decide the ranges, the modes and the cursor.
// Keyboard and mouse events are reported as signals; the wheel is left to the parent window.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "ui/GraphAxis.h"
#include "ui/GraphMatrix.h"
#include "ui/GraphTracking.h"
#include "ui/PlotRing.h"

namespace halvane
{

class GraphControl : public QWidget
{
    Q_OBJECT

  public:
    enum class Axis
    {
        X = 1,
        Y = 2,
    };

    explicit GraphControl(QWidget* parent = nullptr);
    ~GraphControl() override;

    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }

    // The range shown: the set one, or while the axis auto-scales the one the data gives.
    ValueRange range(Axis axis) const;
    double minimum(Axis axis) const { return range(axis).min; }
    double maximum(Axis axis) const { return range(axis).max; }
    void setRange(Axis axis, double min, double max);
    void setMinimum(Axis axis, double min);
    void setMaximum(Axis axis, double max);
    // Turning auto-scale off keeps the range it showed last.
    void setAutoScale(Axis axis, bool on);
    bool autoScale(Axis axis) const { return axisRef(axis).autoScale; }
    void setAxisCaption(Axis axis, const QString& caption);
    QString axisCaption(Axis axis) const { return axisRef(axis).caption; }
    void setNumberFormat(Axis axis, const QString& format);
    void setTickColor(Axis axis, const QColor& colour);

    int plotCount() const { return static_cast<int>(m_plots.size()); }
    // Adds plots up to `count`; never removes any. New plots keep their data until cleared.
    void setPlotCount(int count);
    int addPlot();
    void setPlotColor(int plot, const QColor& colour);
    QColor plotColor(int plot) const;
    const PlotRing& plotData(int plot) const;

    // Appends the columns of `values` to the plots: row 0 the X values, row k those of plot k (plots are added when
    // there are fewer).
    void chartXY(const GraphMatrix& values);
    void appendPoints(int plot, const double* x, const double* y, std::size_t count);
    void clearData();
    // One plot's points only, as a level line charted anew.
    void clearPlot(int plot);
    void setChartLength(std::size_t points);
    std::size_t chartLength() const { return m_chartLength; }

    void setTrackMode(TrackMode mode);
    TrackMode trackMode() const { return m_trackMode; }

    // The colour around the plot area, the plot area's own and that of its grid lines.
    void setBackgroundColors(const QColor& frame, const QColor& plotArea);
    void setGridColor(const QColor& colour);

    // Where the plot area lies in the control.
    QRect plotArea() const;

  signals:
    void zoomGraph();
    void panGraph();
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    void keyUp(int key, Qt::KeyboardModifiers modifiers);
    void mouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, QPoint position);
    void mouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    struct Plot
    {
        QColor colour;
        PlotRing data;
    };
    GraphAxis& axisRef(Axis axis) { return axis == Axis::X ? m_x : m_y; }
    const GraphAxis& axisRef(Axis axis) const { return axis == Axis::X ? m_x : m_y; }
    Plot& plot(int number);
    AxisRanges ranges() const { return {range(Axis::X), range(Axis::Y)}; }
    void setRanges(const AxisRanges& r);
    int labelWidth() const;
    // Each plot's trace, in plot order.
    std::vector<PlotRing::Trace> traceAll(const PlotMapping& mapping) const;

    QString m_caption;
    GraphAxis m_x;
    GraphAxis m_y;
    std::vector<std::unique_ptr<Plot>> m_plots;
    std::size_t m_chartLength = 100000;
    TrackMode m_trackMode = TrackMode::None;
    QColor m_frameColour = Qt::white;
    QColor m_plotAreaColour = Qt::white;
    QColor m_gridColour = QColor(242, 242, 242);
    // The plot area as last drawn, kept for the next paint.
    QImage m_areaImage;

    // A drag in progress: where it started and where the mouse was last.
    std::optional<QPoint> m_dragStart;
    QPoint m_dragLast;
};

} // namespace halvane
