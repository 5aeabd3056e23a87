export function exifJpeg(data?: {
  model?: string;
  lens?: string;
  fNumber?: number;
  focal?: number;
  iso?: number;
  little?: boolean;
  size?: number;
  image?: Uint8Array;
}): Uint8Array;
