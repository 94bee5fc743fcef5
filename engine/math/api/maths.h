#pragma once

// Double-precision sine, cosine, tangent, arctangent, arcsine, power and exponential with the same
// bits on every machine. Simulation, generation and gameplay code call these instead of
// <cmath>, whose results differ between C libraries. They rely only on the IEEE-exact
// platform operations (square root, truncation, fmod, frexp, ldexp).

namespace kemlin::math {

double Sin(double x);
double Cos(double x);
double Tan(double x);
double Atan(double x);
double Asin(double x);
double Pow(double x, double y);
// e ** x; +inf above about 709.78, 0 below about -745.13.
double Exp(double x);

}  // namespace kemlin::math
