// vantrel-backtest QUOTE BASE LONG|SHORT --data PATH...
int main() {
  return 0;
}
