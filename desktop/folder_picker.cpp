#include "desktop/folder_picker.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace plukora {

namespace {

// The deepest folder on the way to `path` that exists, so that the tree can open there even when the
// path itself is still to be created.
QString nearestExistingFolder(const QString& path)
{
    QString folder = QDir::cleanPath(QDir(QDir::rootPath()).absoluteFilePath(path));
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return QDir::rootPath();
        folder = parent;
    }
    return folder;
}

// Qt's own file dialog refuses a typed folder that does not exist, so the picker is a small dialog of
// its own: the path field, which has the focus, and a tree of folders that fills it in.
class FolderPicker final : public QDialog {
public:
    FolderPicker(QWidget* parent, const QString& caption, const QString& startFolder)
        : QDialog(parent)
    {
        setWindowTitle(caption);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        resize(420, 360);

        m_model = new QFileSystemModel(this);
        m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
        m_model->setRootPath(QString());

        m_tree = new QTreeView(this);
        m_tree->setObjectName(QStringLiteral("folderTree"));
        m_tree->setModel(m_model);
        for (int column = 1; column < m_model->columnCount(); ++column)
            m_tree->hideColumn(column);
        m_tree->header()->hide();

        auto* label = new QLabel(QStringLiteral("&Directory:"), this);
        m_path = new QLineEdit(startFolder, this);
        m_path->setObjectName(QStringLiteral("folderPath"));
        label->setBuddy(m_path);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_tree);
        layout->addWidget(label);
        layout->addWidget(m_path);
        layout->addWidget(buttons);

        const QModelIndex start = m_model->index(nearestExistingFolder(startFolder));
        m_tree->setCurrentIndex(start);
        m_tree->scrollTo(start);
        m_tree->expand(start);
        // Connected only now, so that opening the tree at an existing parent keeps the typed start path.
        connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) {
                    if (current.isValid())
                        m_path->setText(QDir::toNativeSeparators(m_model->filePath(current)));
                });

        m_path->setFocus();
        m_path->selectAll();
    }

    QString chosenFolder() const { return m_chosen; }

    void accept() override
    {
        const QString typed = m_path->text().trimmed();
        // A relative path means a folder below the one open in the tree.
        const QModelIndex open = m_tree->currentIndex();
        const QString base = open.isValid() ? m_model->filePath(open) : QDir::rootPath();
        const QString folder
            = typed.isEmpty() ? QString() : QDir::cleanPath(QDir(base).absoluteFilePath(typed));
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm"),
                                 QString::fromLatin1(kCreateFolderQuestion),
                                 QMessageBox::Yes | QMessageBox::No, this);
            question.setDefaultButton(QMessageBox::Yes);
            if (question.exec() != QMessageBox::Yes)
                return;
        }
        m_chosen = folder;
        QDialog::accept();
    }

private:
    QFileSystemModel* m_model;
    QTreeView* m_tree;
    QLineEdit* m_path;
    QString m_chosen;
};

} // namespace

std::optional<QString> pickFolder(QWidget* parent, const QString& caption, const QString& startFolder)
{
    FolderPicker picker(parent, caption, startFolder);
    if (picker.exec() != QDialog::Accepted)
        return std::nullopt;
    return picker.chosenFolder();
}

} // namespace plukora
