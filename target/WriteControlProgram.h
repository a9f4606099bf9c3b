#pragma once
// The write-control program's 480-byte image, as the host downloads it into the H8/3664's
// RAM in boot mode. Generated at build time from target/WriteControlProgram.bin, the checked-in
// build of target/WriteControlProgram.s.

extern const unsigned char WriteControlProgram[480];
