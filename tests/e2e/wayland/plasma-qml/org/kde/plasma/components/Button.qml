// SPDX-License-Identifier: MIT
import QtQuick 2.15
Item {
    property string text
    property string iconSource
    signal clicked()
}
