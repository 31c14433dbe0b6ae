-- What the engine and the editor read about the product before any view
-- exists.
return {
  productName = 'Velmora XJ-3',
  vendorName = 'Quorvane',
  defaultViewWidth = 900,
  defaultViewHeight = 570,
  defaultScaleFactor = 1,
}
