// The folder picker: "Select Folder" above a tree of the file system's folders, OK and Cancel.
#pragma once

#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

namespace tandel::ui {

class FolderDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FolderDialog(QWidget* parent = nullptr);
    // The chosen folder's path; empty while none is selected.
    QString SelectedFolder() const;
    QTreeView* Tree() const { return tree_; }
    QPushButton* OkButton() const { return ok_; }

  private:
    QLabel* text_;
    QFileSystemModel* model_;
    QTreeView* tree_;
    QPushButton* ok_;
};

}  // namespace tandel::ui
