import type { UpdateOffer } from './updates';

// The bar above the page that offers an update; shown only while an update is offered.
export function UpdateBar({ offer }: { offer: UpdateOffer }) {
  return (
    <div class="update-bar notice">
      <span>TOLVANDREKSA {offer.version} is available.</span>
    </div>
  );
}
