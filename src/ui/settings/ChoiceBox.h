#pragma once

#include <QComboBox>

// A choice box that shows it is one: a chevron at the trailing edge, in the text's colour,
// since the style sheet draws no arrow (without it the box reads as a text field).
class ChoiceBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent *event) override;
};
