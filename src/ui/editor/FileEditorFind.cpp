// Find and replace of the file editor page; the bar's widgets exist, its operations come
// with the editor's find and replace.

#include "ui/editor/FileEditorWidget.h"

void FileEditorWidget::showFind(bool) {}
void FileEditorWidget::hideFindBar() {}
void FileEditorWidget::findNext(bool) {}
void FileEditorWidget::replaceOne() {}
void FileEditorWidget::replaceAll() {}
