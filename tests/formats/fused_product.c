/* Built with contraction on, for the check that must find a fused
   multiply-add in it. */
double fusedProduct(double a, double b, double c);
double fusedProduct(double a, double b, double c)
{
    return a * b + c;
}
