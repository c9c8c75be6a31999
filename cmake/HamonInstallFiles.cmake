# SPDX-License-Identifier: MIT
# The files that `make install` puts under the prefix, relative to it. The
# install rules (resources/) install exactly these, and `make uninstall`
# (HamonUninstall.cmake) removes exactly these.
set(HAMON_INSTALLED_FILES
  bin/hamon
  bin/hamon-frames
  libexec/xscreensaver/hamon
  libexec/xsecurelock/saver_hamon
  share/xscreensaver/config/hamon.xml
  share/applications/screensavers/hamon.desktop
  share/man/man6/hamon.6
  share/man/man1/hamon-frames.1)
