#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Install folders of the builder's choosing, relative to the prefix or in
# full, in the install and in both packages.
. "$(dirname "$0")/lib.sh"
needs dpkg-deb rpmbuild rpm2cpio cpio gzip
for how in relative absolute; do
  if [ $how = relative ]; then
    configure "$work/$how" -DCMAKE_INSTALL_BINDIR=libexec/le -DCMAKE_INSTALL_DOCDIR=share/doc/le-docs
  else
    configure "$work/$how" -DCMAKE_INSTALL_BINDIR=/usr/libexec/le -DCMAKE_INSTALL_DOCDIR=/usr/share/doc/le-docs \
      -DCMAKE_INSTALL_MANDIR=/usr/share/man
  fi
  DESTDIR=$work/$how/dest cmake --install "$work/$how" --prefix /usr > /dev/null
  generic_files libexec/le share/doc/le-docs > "$work/want"
  expect_files "$work/$how/dest/usr" "$work/want" "the install ($how folders)"
  [ "$(find "$work/$how/dest" -type f | wc -l)" -eq 5 ] || fail "files outside the prefix: $(find "$work/$how/dest" -type f)"
  package "$work/$how" "DEB;RPM" "$work/$how/pkg"
  unpack_deb "$(deb_of "$work/$how/pkg")" "$work/$how/deb"
  deb_files libexec/le share/doc/le-docs > "$work/want"
  package_contents "$work/$how/deb" "$work/want" "the .deb ($how folders)" libexec/le share/doc/le-docs
  unpack_rpm "$(rpm_of "$work/$how/pkg")" "$work/$how/rpm"
  rpm_files libexec/le share/doc/le-docs > "$work/want"
  package_contents "$work/$how/rpm" "$work/want" "the .rpm ($how folders)" libexec/le share/doc/le-docs
  rpm_owns_only "$(rpm_of "$work/$how/pkg")" /usr/libexec/le /usr/share/doc/le-docs
done
