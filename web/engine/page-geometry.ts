/** How a PDF page's turn changes the size it is seen at. */

/** The angle rounded into 0..359; only 90, 180 and 270 count as turns, anything else is 0. */
export function pageRotationDegrees(angle: number): 0 | 90 | 180 | 270 {
  if (!Number.isFinite(angle)) return 0;
  const turned = ((Math.round(angle) % 360) + 360) % 360;
  return turned === 90 || turned === 180 || turned === 270 ? turned : 0;
}

export function visualPageSize(width: number, height: number, rotation: number): { width: number; height: number } {
  return rotation === 90 || rotation === 270 ? { width: height, height: width } : { width, height };
}
