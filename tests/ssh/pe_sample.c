/* A tiny Windows program whose image header the host lookup checks. */
int main(void)
{
    return 0;
}
