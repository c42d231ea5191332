export function faceOfCollection(ttc: Buffer, index: number): Buffer;
export function pdfFontFiles(): { regular: Buffer; bold: Buffer };
