// SPDX-License-Identifier: MIT
import QtQuick 2.15
Item {
    property string imagePath
    property QtObject margins: QtObject {
        property real left: 0
        property real top: 0
        property real right: 0
        property real bottom: 0
    }
}
