// SPDX-License-Identifier: MIT
import QtQuick 2.15
QtObject {
    property bool canSwitchUser: false
    property bool canStartNewSession: false
    function switchUser(vt) {}
    function startNewSession() {}
}
