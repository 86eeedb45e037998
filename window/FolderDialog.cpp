/*
 * Lets the user pick one folder from a tree of the file system. A read-only model that lists
 * directories and drives feeds the tree. Each change of the selection asks SelectedFolder again,
 * and OK can be pressed only while that gives a path.
 */
#include "FolderDialog.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tandel::ui {

FolderDialog::FolderDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Browse For Folder"));
    setSizeGripEnabled(true);
    text_ = new QLabel(QStringLiteral("Select Folder"), this);
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setReadOnly(true);
#ifdef Q_OS_WIN
    const QString top;  // the computer, whose children are the drives
#else
    const QString top = QStringLiteral("/");
#endif
    model_->setRootPath(top);
    tree_ = new QTreeView(this);
    tree_->setModel(model_);
    // The tree starts at the invisible root: it holds the drives on Windows, and "/" as its one
    // top item elsewhere.
    tree_->setRootIndex(model_->index(top).parent());
    // Column 0 holds the name; the model's other columns are hidden.
    for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
    tree_->header()->hide();
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The selection model comes into being with setModel, so this connection has to be made after
    // it.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ok_->setEnabled(!SelectedFolder().isEmpty()); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons);
    resize(320, 400);
}

// Reads the tree's current selection and stores nothing, so it gives an empty text whenever no row
// is selected.
QString FolderDialog::SelectedFolder() const {
    const QModelIndexList rows = tree_->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : model_->filePath(rows.first());
}

}  // namespace tandel::ui
