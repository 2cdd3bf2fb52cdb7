/*
 * Shows a node's state as a grid of text boxes backed by m_grid, the object that does the loading
 * and writing. Loads go into m_grid first and reach the boxes through showGrid(); edits go the
 * other way through takeGrid(), which has to run before m_grid is written to the node. Both file
 * buttons end in loadFile(), where a file that cannot be read leaves the grid and the boxes as
 * they were.
 */
#include "maintenance/CNodeState.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/CNode.h"
#include "model/NodeStateFile.h"
#include "services/ChooserService.h"
#include "services/PromptService.h"

namespace
{
constexpr int kRowsPerColumn = 27;
constexpr const char* kFilter = "Halvane State File (*.pxn)|*.pxn|All Files (*.*)|*.*||";
} // namespace

CNodeState::CNodeState(CNode* node, QWidget* parent) : QDialog(parent), m_node(node)
{
    setWindowTitle("Node State");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    for (int k = 0; k < pellum::NodeStateGrid::kFields; ++k)
    {
        // Fields run down one pair of columns and then on to the next: k = 30 gives column 2 * (30
        // / 27) = 2 and row 3, with the label in column 2 and its box in column 3.
        const int column = 2 * (k / kRowsPerColumn);
        const int row = k % kRowsPerColumn;
        auto* label = new QLabel(QString::fromStdString(pellum::NodeStateGrid::LocationLabel(k)), this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::number(11287 + k));
        // Measured with the box's own font for a sign and six digits, with 8 pixels to spare.
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("-000000") + 8);
        grid->addWidget(label, row, column, Qt::AlignRight);
        grid->addWidget(edit, row, column + 1);
        m_edits[k] = edit;
    }

    auto* fromNode = new QPushButton("Load From Node", this);
    auto* fromFile = new QPushButton("Load From File", this);
    auto* write = new QPushButton("Write To Node", this);
    m_factoryRestore = new QPushButton("Load Factory Restore", this);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {fromNode, fromFile, write, m_factoryRestore})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(fromNode, &QPushButton::clicked, this, [this] { OnBnClickedLoadFromNode(); });
    connect(fromFile, &QPushButton::clicked, this, [this] { OnBnClickedLoadFromFile(); });
    connect(write, &QPushButton::clicked, this, [this] { OnBnClickedWriteToNode(); });
    connect(m_factoryRestore, &QPushButton::clicked, this, [this] { OnBnClickedLoadFactoryRestore(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });

    // Looked up once while the window is built. The click handler looks again, so a file that has
    // gone since then is still reported.
    m_factoryRestore->setEnabled(pellum::NodeStateGrid::FactoryFile(node).has_value());
}

void CNodeState::showGrid()
{
    for (int k = 0; k < pellum::NodeStateGrid::kFields; ++k)
        m_edits[k]->setText(QString::fromStdString(m_grid.m_fields[k]));
}

void CNodeState::takeGrid()
{
    for (int k = 0; k < pellum::NodeStateGrid::kFields; ++k)
        m_grid.m_fields[k] = m_edits[k]->text().toStdString();
}

void CNodeState::OnBnClickedLoadFromNode()
{
    // The typed texts go into m_grid before the read, so a field the read does not overwrite comes
    // back as typed and not as an older copy. When the read fails, the boxes are not touched.
    takeGrid();
    if (m_grid.LoadFromNode(m_node))
        showGrid();
}

void CNodeState::loadFile(const std::filesystem::path& path, bool factory)
{
    std::string reason;
    const auto file = halvane::NodeStateFile::Read(path, reason);
    if (!file)
    {
        // The factory text names the path because the user did not pick that file, and it cuts the
        // reason at 1024 characters. The other text follows the user's own choice of file and
        // gives the reason in full.
        const std::string text =
            factory ? "Factory default value failed to load.  If you are loading your files across a network,\nthen "
                      "make sure you're already connected to the network server.\n\nRestore Point Location: " +
                          path.string() + "\n\nError String:\n" + reason.substr(0, 1024)
                    : "The file could not be loaded as a node state.\n\n" + reason;
        halvane::Prompt(this, text, "Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return;
    }
    m_grid.LoadFromFile(*file);
    showGrid();
}

void CNodeState::OnBnClickedLoadFromFile()
{
    halvane::ChooseRequest request;
    request.parent = this;
    request.filter = kFilter;
    request.defaultExtension = "pxn";
    const auto path = halvane::ChooseOpenFile(request);
    if (path)
        loadFile(*path, false);
}

void CNodeState::OnBnClickedLoadFactoryRestore()
{
    const auto path = pellum::NodeStateGrid::FactoryFile(m_node);
    if (!path)
    {
        halvane::Prompt(this, "Factory restore value not found.", "Error", halvane::PromptButtons::Ok,
                        halvane::PromptIcon::Warning);
        return;
    }
    loadFile(*path, true);
}

void CNodeState::OnBnClickedWriteToNode()
{
    // Without this step m_grid would write the texts it last held, and edits made in the boxes
    // since then would not reach the node.
    takeGrid();
    m_grid.WriteToNode(m_node, this);
}

void CNodeState::reject()
{
    // QDialog::reject() is not called here, and that is what keeps the modal loop running after
    // Esc.
    OnBnClickedLoadFromFile();
}

void CNodeState::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open. The base handler is left out because it would go
    // through reject() and so bring up the file chooser a second time.
    event->ignore();
    OnBnClickedLoadFromFile();
}
