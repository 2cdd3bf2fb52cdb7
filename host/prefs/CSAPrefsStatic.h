#pragma once
// The caption band above the pages: the page caption over a band that runs
// from black at the left to the button face at the right.
#include <QImage>
#include <QWidget>

class CSAPrefsStatic : public QWidget
{
    Q_OBJECT

  public:
    explicit CSAPrefsStatic(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const { return m_text; }
    void SetConstantText(const QString& text);
    void SetFontFace(const QString& face) { m_face = face; }
    void SetFontHeight(int height) { m_height = height; }
    void SetFontWeight(int weight) { m_weight = weight; }
    void SetTextColor(const QColor& color) { m_textColor = color; }

    // One colour component of the band at strip start x of a band w wide.
    static int BandComponent(int v, int x, int w);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    const QImage& background();

    QString m_text;
    QString m_constantText;
    QString m_face;
    int m_height = 12;
    int m_weight = 400;
    QColor m_textColor;
    QImage m_background;
};
