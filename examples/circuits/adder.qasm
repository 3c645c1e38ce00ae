// A 4-bit ripple-carry adder on superposed inputs, with a custom gate and rotations.
OPENQASM 2.0;
include "qelib1.inc";

gate majority a, b, c {
  cx c, b;
  cx c, a;
  ccx a, b, c;
}
gate unmaj a, b, c {
  ccx a, b, c;
  cx c, a;
  cx a, b;
}

qreg cin[1];
qreg a[4];
qreg b[4];
qreg cout[1];

h a;
ry(0.3) b[0];
u3(0.7, 0.2, -1.1) b[1];
sx b[2];
rz(pi/5) b[3];
majority cin[0], b[0], a[0];
majority a[0], b[1], a[1];
majority a[1], b[2], a[2];
majority a[2], b[3], a[3];
cx a[3], cout[0];
unmaj a[2], b[3], a[3];
unmaj a[1], b[2], a[2];
unmaj a[0], b[1], a[1];
unmaj cin[0], b[0], a[0];
barrier a, b;
cp(pi/3) a[0], b[0];
crz(-0.4) a[1], b[1];
swap cin[0], cout[0];
u2(0.1, 0.5) a[2];
t b[2];
tdg b[3];
sdg a[3];
cu3(0.3, 0.1, 0.2) a[2], b[3];
