// SPDX-License-Identifier: MIT
import QtQuick 2.15
Item {
    property Item initialPage
    property Item currentPage: initialPage
    onInitialPageChanged: if (initialPage) initialPage.parent = this
    function push(page) {}
    function pop() {}
}
